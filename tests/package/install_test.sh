#!/usr/bin/env bash
# `cmake --install build --prefix PREFIX` as the README gives it: after this
# build, it puts exactly the files the README lists under PREFIX, and the
# programs run from there; and the build ./run.sh configures (preset "run")
# has the same install rules as this one, so that the step installs the
# same after either script.
# Usage: install_test.sh CMAKE SOURCE-FOLDER BUILD-FOLDER WORK-FOLDER
set -euo pipefail
cmake=$1
source=$2
build=$3
work=$4

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
expected='bin/MORVAK
bin/morvak-cli
share/applications/morvak.desktop
share/bash-completion/completions/morvak-cli
share/doc/morvak/LICENSE
share/doc/morvak/README.md
share/doc/morvak/changelog.gz
share/doc/morvak/copyright
share/doc/morvak/docs/morvak-window.png
share/icons/hicolor/48x48/apps/morvak.png
share/icons/hicolor/scalable/apps/morvak.svg
share/man/man1/MORVAK.1.gz
share/man/man1/morvak-cli.1.gz'
got=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
if [ "$got" != "$(echo "$expected" | LC_ALL=C sort)" ]; then
  echo "installed under the prefix:"; echo "$got"
  echo "expected:"; echo "$expected"
  fail "cmake --install puts other files than the README lists"
fi
for program in MORVAK morvak-cli; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done
"$prefix/bin/morvak-cli" --version | grep -q '^morvak-cli [0-9]' || fail "the installed morvak-cli does not run"
cmp -s "$prefix/share/bash-completion/completions/morvak-cli" "$source/packaging/morvak-cli.bash" \
  || fail "the installed completion is not packaging/morvak-cli.bash"
zcat "$prefix/share/man/man1/morvak-cli.1.gz" | grep -q '^\.SH' || fail "morvak-cli.1.gz is no manual page"

# The README names every one of them (the icons' folders as
# share/icons/hicolor/{scalable,48x48}/apps/).
readme=$source/README.md
for named in bin/MORVAK bin/morvak-cli share/applications/morvak.desktop \
             'share/icons/hicolor/{scalable,48x48}/apps/' share/man/man1/ \
             share/bash-completion/completions/ share/doc/morvak/; do
  grep -qF "\`$named\`" "$readme" || fail "the README's install step does not name $named"
done

# The install rules of the build ./run.sh configures, against this build's:
# every file(INSTALL ...) of both, with each build folder's path made one.
install_rules() {  # BUILD-FOLDER
  # This test's own folder (inside the build) is no part of it.
  find "$1" -path "$work" -prune -o -name cmake_install.cmake -printf '%P\0' | LC_ALL=C sort -z \
    | (cd "$1" && xargs -0 -r cat) \
    | awk '/file\(INSTALL/ { on = 1 } on { print } on && /\)$/ { on = 0 }' \
    | sed "s|$1|BUILD|g"
}
(cd "$source" && "$cmake" --preset run -B "$work/run" >"$work/run.log" 2>&1) || { cat "$work/run.log"; fail "configuring the run preset"; }
ours=$(install_rules "$build")
theirs=$(install_rules "$work/run")
[ -n "$ours" ] || fail "this build has no install rules"
if [ "$ours" != "$theirs" ]; then
  diff <(echo "$ours") <(echo "$theirs") || true
  fail "the run preset installs other files than this build"
fi
echo "cmake --install puts the README's files under the prefix, after the run preset's build as after this one"
