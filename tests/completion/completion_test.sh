#!/usr/bin/env bash
# The bash completion of morvak-cli, run as bash runs it: the words of a
# command line in COMP_WORDS (split at colons, as bash splits them), the
# completion function called, and what it offers in COMPREPLY compared with
# what a user must see.
# Usage: completion_test.sh COMPLETION-SCRIPT MORVAK-CLI MAKE-SAMPLE-IMAGE WORK-FOLDER
set -uo pipefail
script=$1
cli=$2
make_sample=$3
work=$4

rm -rf "$work"
mkdir -p "$work/disks/sub" "$work/host"
cd "$work" || exit 1
"$make_sample" disks/sample.d64 || exit 1
cp disks/sample.d64 disks/UPPER.D71
: >disks/notes.txt
: >host/one.bin
printf 'user five\n' >host/five.txt
"$cli" put -u 5 disks/sample.d64 host/five.txt || exit 1
cp disks/sample.d64 disks/removed.d64
"$cli" rm disks/removed.d64 'big.dat' || exit 1
# A disk of the drive's own DOS, made by cbmconvert: a name with a space.
mkdir -p cbmhost
printf 'text\r' >'cbmhost/hello world.seq'
printf '\001\010' >cbmhost/game.prg
(cd cbmhost && cbmconvert -v0 -n -D4 ../disks/cbm.d64 'hello world.seq' game.prg) || exit 1

# shellcheck source=/dev/null
source "$script"
failures=0

# complete LINE EXPECTED...: the completions offered for the last word of
# LINE (an empty last word when LINE ends in a space), in any order.
complete_line() {
  local line=$1
  shift
  local IFS=$' \t\n'
  # Bash splits at the characters of COMP_WORDBREAKS; these lines have only
  # spaces and colons.
  local split=${line//:/ : }
  read -r -a COMP_WORDS <<<"$split"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_WORDS[0]=$cli
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$cli ${line#* }"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _morvak_cli
  local got expected
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | sed '/^$/d')
  expected=$(printf '%s\n' "$@" | sort | sed '/^$/d')
  if [[ $got != "$expected" ]]; then
    echo "FAIL: '$line'"
    echo "  expected: $(echo $expected)"
    echo "  got:      $(echo $got)"
    failures=$((failures + 1))
  else
    echo "ok: '$line'"
  fi
}

commands=$("$cli" --help | awk '/^Subcommands:/ { listed = 1; next } listed && NF { print $1 }')
# shellcheck disable=SC2086
complete_line "morvak-cli " $commands
complete_line "morvak-cli u" undelete
complete_line "morvak-cli --v" --version
complete_line "morvak-cli ls --j" --jobs --json
complete_line "morvak-cli ls --format " $("$cli" ls --help | sed -n 's/.*--format TEXT:{\([^}]*\)}.*/\1/p' | tr , ' ')
complete_line "morvak-cli new x.d64 --tracks " 35 40
complete_line "morvak-cli new --format c128-ds x.d71 --tracks " 70
complete_line "morvak-cli new --format c128 x.d64 --tracks 4" 40
complete_line "morvak-cli put -u 1" 1 10 11 12 13 14 15
# Images of every case of the extensions, and folders to go into; other files not.
complete_line "morvak-cli ls disks/" disks/cbm.d64 disks/removed.d64 disks/sample.d64 disks/UPPER.D71 disks/sub/
complete_line "morvak-cli ls disks/sample.d64 disks/U" disks/UPPER.D71
# -j takes its number, and images follow it.
complete_line "morvak-cli check -j 4 disks/s" disks/sample.d64 disks/sub/
# Names on the image for patterns, user areas with their number; the case
# the user types does not matter.
complete_line "morvak-cli get disks/sample.d64 " BIG.DAT HELLO.COM README.TXT 5:FIVE.TXT
complete_line "morvak-cli get -d host disks/sample.d64 h" HELLO.COM
complete_line "morvak-cli rm --format c64 disks/sample.d64 R" README.TXT
complete_line "morvak-cli cat disks/sample.d64 5:" FIVE.TXT
complete_line "morvak-cli ren disks/sample.d64 5:F" FIVE.TXT
complete_line "morvak-cli get -d h" host
# copy: images, then names on the source or the destination image.
complete_line "morvak-cli copy disks/s" disks/sample.d64 disks/sub/
complete_line "morvak-cli copy disks/sample.d64 R" README.TXT
complete_line "morvak-cli copy -u 2 disks/sample.d64 README.TXT disks/U" disks/UPPER.D71
# The names on a CBM DOS disk, as the patterns take them, and across.
complete_line "morvak-cli get disks/cbm.d64 " HELLO?WORLD.SEQ GAME.PRG
complete_line "morvak-cli cat disks/cbm.d64 H" HELLO?WORLD.SEQ
complete_line "morvak-cli copy disks/cbm.d64 G" GAME.PRG
complete_line "morvak-cli copy --type " SEQ PRG USR
# Host files for put, after the image.
complete_line "morvak-cli put disks/sample.d64 host/" host/five.txt host/one.bin
complete_line "morvak-cli put -u 3 disks/sample.d64 host/o" host/one.bin
# undelete offers the removed files.
complete_line "morvak-cli undelete disks/removed.d64 " BIG.DAT
# No names of a file that is no image.
complete_line "morvak-cli get disks/missing.d64 "

cd / && rm -rf "$work"
if ((failures > 0)); then
  echo "$failures completion(s) wrong"
  exit 1
fi
