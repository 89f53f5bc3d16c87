#!/usr/bin/env bash
# The Debian package as a user gets it. The package is made into a scratch
# folder of this test's own, so that it runs beside the rest of the suite; the
# contents check unpacks and runs it there, lintian only reads it.
#
#   package_test.sh build    CPACK CPACK-CONFIG FOLDER
#       makes the package into FOLDER (emptied first)
#   package_test.sh contents FOLDER VERSION MAKE-SAMPLE-IMAGE PLUGIN-FOLDER
#       checks its metadata, unpacks it with dpkg-deb -x, checks the files
#       and runs both programs from there
#   package_test.sh lint     FOLDER
#       lintian on it: any error or warning fails
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

the_package() {  # FOLDER: the one .deb in it
  local debs=("$1"/*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb in $1, found: ${debs[*]}"
  echo "${debs[0]}"
}

build() {
  local cpack=$1 config=$2 folder=$3
  rm -rf "$folder"
  mkdir -p "$folder"
  "$cpack" --config "$config" -G DEB -B "$folder"
  the_package "$folder" >/dev/null
}

lint() {
  local deb
  deb=$(the_package "$1")
  # Left as they are, at the "info" level that does not fail this test:
  #   extra-license-file: LICENSE is installed beside the README as it is in the
  #     source tree; the copyright file carries the same text.
  #   spelling-error-in-binary "an other": a message of the window, kept word
  #     for word.
  #   hardening-no-fortify-functions: built with _FORTIFY_SOURCE=2; the calls
  #     left unchecked (read into buffers of a size known only at run time)
  #     cannot be checked at compile time.
  #   binary-has-unneeded-section .comment: CPack strips with plain strip.
  lintian --fail-on error,warning --tag-display-limit 0 "$deb"
}

expect_field() {  # DEB FIELD VALUE
  local got
  got=$(dpkg-deb -f "$1" "$2")
  [ "$got" = "$3" ] || fail "field $2 is \"$got\", expected \"$3\""
}

contents() {
  local folder=$1 version=$2 make_sample=$3 plugins=$4
  local deb arch root
  deb=$(the_package "$folder")
  arch=$(dpkg --print-architecture)
  [ "$(basename "$deb")" = "morvak_${version}_${arch}.deb" ] || fail "package named $(basename "$deb")"

  # The metadata apt shows.
  expect_field "$deb" Package morvak
  expect_field "$deb" Version "$version"
  expect_field "$deb" Architecture "$arch"
  expect_field "$deb" Section otherosfs
  expect_field "$deb" Priority optional
  dpkg-deb -f "$deb" Maintainer | grep -Eq '^[^<]+ <[^@>]+@[^>]+>$' || fail "maintainer is not \"name <address>\""
  [ -z "$(dpkg-deb -f "$deb" Homepage)" ] || fail "a Homepage field, and there is no home page"
  local description
  description=$(dpkg-deb -f "$deb" Description)
  [ "$(echo "$description" | wc -l)" -ge 3 ] || fail "description without a long text: $description"
  echo "$description" | head -n 1 | grep -q 'D64' || fail "synopsis: $(echo "$description" | head -n 1)"
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "depends: $depends"
  echo "$depends" | tr ',' '\n' | grep -Eq '^ *libqt6widgets6( |$)' || fail "Qt's widget library is not among the dependencies"
  echo "$depends" | tr ',' '\n' | grep -Eq '^ *fuse3( |$)' || fail "fuse3 (fusermount3, for mount) is not among the dependencies"
  echo "$depends" | tr ',' '\n' | grep -Eq '^ *libfuse3-3( |$)' || fail "libfuse3 is not among the dependencies"

  root=$folder/root
  rm -rf "$root"
  dpkg-deb -x "$deb" "$root"
  local file
  for file in usr/bin/MORVAK usr/bin/morvak-cli; do
    [ -f "$root/$file" ] && [ -x "$root/$file" ] || fail "$file missing or not executable"
    ! readelf -d "$root/$file" | grep -Eq 'RPATH|RUNPATH' || fail "$file keeps a library search path"
  done
  for file in usr/share/applications/morvak.desktop \
              usr/share/icons/hicolor/scalable/apps/morvak.svg \
              usr/share/icons/hicolor/48x48/apps/morvak.png \
              usr/share/man/man1/MORVAK.1.gz usr/share/man/man1/morvak-cli.1.gz \
              usr/share/bash-completion/completions/morvak-cli \
              usr/share/doc/morvak/README.md usr/share/doc/morvak/LICENSE \
              usr/share/doc/morvak/copyright usr/share/doc/morvak/changelog.gz; do
    [ -f "$root/$file" ] || fail "$file missing"
  done

  # The menu entry starts the installed window, with the installed icon.
  local entry=$root/usr/share/applications/morvak.desktop
  desktop-file-validate "$entry" || fail "desktop-file-validate"
  [ "$(sed -n 's/^Exec=//p' "$entry")" = MORVAK ] || fail "Exec is not MORVAK"
  [ "$(sed -n 's/^Icon=//p' "$entry")" = morvak ] || fail "Icon is not morvak"
  [ "$(identify -format '%m %wx%h' "$root/usr/share/icons/hicolor/48x48/apps/morvak.png")" = "PNG 48x48" ] \
    || fail "the 48x48 icon is not a 48x48 PNG"
  grep -q 'Permission is hereby granted' "$root/usr/share/doc/morvak/copyright" || fail "copyright without the licence"

  # The manual pages: the version, and no complaint from the formatter.
  local page
  for page in MORVAK morvak-cli; do
    local text
    text=$(zcat "$root/usr/share/man/man1/$page.1.gz")
    echo "$text" | grep -q "^\.TH .*$version" || fail "$page.1 does not name version $version"
    local messages
    messages=$(echo "$text" | LC_ALL=C.UTF-8 MANWIDTH=80 groff -man -Tutf8 -ww -z 2>&1) || fail "$page.1: groff failed"
    [ -z "$messages" ] || fail "$page.1: $messages"
  done

  # The window, started as from the menu and closed once it has shown.
  local work=$folder/run
  rm -rf "$work"
  mkdir -p "$work"
  local shown
  shown=$(cd "$work" && QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=$plugins QT_QPA_GENERIC_PLUGINS=morvakwindowcheck \
          timeout 30 "$root/usr/bin/MORVAK") || fail "MORVAK ended with exit code $?: $shown"
  echo "$shown"
  [ "$shown" = "window \"MORVAK\" 475x496, application \"MORVAK\" version \"$version\"" ] || fail "window: $shown"

  # The command-line program.
  local cli=$root/usr/bin/morvak-cli
  [ "$("$cli" --version)" = "morvak-cli $version" ] || fail "morvak-cli --version: $("$cli" --version)"
  "$make_sample" "$work/sample.d64"
  local listing
  listing=$("$cli" ls "$work/sample.d64") || fail "morvak-cli ls ended with exit code $?"
  echo "$listing"
  [ "$listing" = "$(expected_listing)" ] || fail "morvak-cli ls: expected
$(expected_listing)"
  rm -rf "$work" "$root"
}

# What morvak-cli ls shows of the sample image.
expected_listing() {
  cat <<'EOF'
BIG.DAT            21504
HELLO.COM           1536
README.TXT           384
EOF
}

mode=$1
shift
case "$mode" in
  build) build "$@" ;;
  contents) contents "$@" ;;
  lint) lint "$@" ;;
  *) fail "unknown mode $mode" ;;
esac
