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

# The completion function called with COMP_WORDS and COMP_CWORD as they
# stand (the program's name first): COMPREPLY.
run_completion() {
  COMP_WORDS[0]=$cli
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _morvak_cli
}

# The words in the array `got` against EXPECTED..., in any order; NAME
# says which case it was.
compare() {  # NAME EXPECTED...
  local name=$1
  shift
  local have want
  have=$(printf '%s\n' "${got[@]}" | sort | sed '/^$/d')
  want=$(printf '%s\n' "$@" | sort | sed '/^$/d')
  if [[ $have != "$want" ]]; then
    echo "FAIL: $name"
    echo "  expected: $(printf '<%s>' "$@")"
    echo "  offered:  $(printf '<%s>' "${COMPREPLY[@]}")"
    [[ ${got[*]} != "${COMPREPLY[*]}" ]] && echo "  passed:   $(printf '<%s>' "${got[@]}")"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

# COMPREPLY for COMP_WORDS as they stand, against EXPECTED...
check_completion() {  # NAME EXPECTED...
  run_completion
  local got=("${COMPREPLY[@]}")
  compare "$@"
}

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
  check_completion "'$line'" "$@"
}

# complete_words WORD... -- NAME...: the words given one by one as bash
# has split them (quotes and backslashes left in, as typed); each offer put
# in place of the last word as readline puts it (after the quote the word
# opened, which it then closes; after the last colon where bash split the
# word there), and the line then read by the shell as it reads a command:
# the words it passes must be the NAMEs, in any order.
complete_words() {
  COMP_WORDS=()
  while [[ $1 != -- ]]; do
    COMP_WORDS+=("$1")
    shift
  done
  shift
  local case_name
  case_name=$(printf '[%s]' "${COMP_WORDS[@]:1}")
  run_completion
  local last=${COMP_WORDS[COMP_CWORD]} before= quote=
  if ((COMP_CWORD >= 2)) && [[ ${COMP_WORDS[COMP_CWORD - 1]} == : ]]; then
    before="${COMP_WORDS[COMP_CWORD - 2]}:"
  elif [[ $last == "'"* && $(tr -cd "'" <<<"$last") == "'" ]]; then
    quote="'"
  elif [[ $last == '"'* && $(tr -cd '"' <<<"$last") == '"' ]]; then
    quote='"'
  fi
  local offer got=()
  for offer in "${COMPREPLY[@]}"; do
    # What the shell makes of the completed word, read as a command reads
    # it, in a subshell of its own.
    got+=("$(eval "printf '%s\\n' $before$quote$offer$quote" 2>&1)")
  done
  compare "$case_name" "$@"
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
# A folder is offered as it is: readline puts the slash after it (in a
# terminal: terminal_test.sh).
complete_line "morvak-cli ls disks/" disks/cbm.d64 disks/removed.d64 disks/sample.d64 disks/UPPER.D71 disks/sub
complete_line "morvak-cli ls disks/sample.d64 disks/U" disks/UPPER.D71
# -j takes its number, and images follow it.
complete_line "morvak-cli check -j 4 disks/s" disks/sample.d64 disks/sub
# Names on the image for patterns, user areas with their number; the case
# the user types does not matter.
complete_line "morvak-cli get disks/sample.d64 " BIG.DAT HELLO.COM README.TXT 5:FIVE.TXT
complete_line "morvak-cli get -d host disks/sample.d64 h" HELLO.COM
complete_line "morvak-cli rm --format c64 disks/sample.d64 R" README.TXT
complete_line "morvak-cli cat disks/sample.d64 5:" FIVE.TXT
complete_line "morvak-cli ren disks/sample.d64 5:F" FIVE.TXT
complete_line "morvak-cli get -d h" host
# copy: images, then names on the source or the destination image.
complete_line "morvak-cli copy disks/s" disks/sample.d64 disks/sub
complete_line "morvak-cli copy disks/sample.d64 R" README.TXT
complete_line "morvak-cli copy -u 2 disks/sample.d64 README.TXT disks/U" disks/UPPER.D71
# The names on a CBM DOS disk as ls shows them, which the patterns take,
# and across.
complete_line "morvak-cli get disks/cbm.d64 " 'HELLO\ WORLD' GAME
complete_line "morvak-cli cat disks/cbm.d64 H" 'HELLO\ WORLD'
complete_line "morvak-cli copy disks/cbm.d64 G" GAME
complete_line "morvak-cli copy --type " SEQ PRG USR
# Host files for put, after the image.
complete_line "morvak-cli put disks/sample.d64 host/" host/five.txt host/one.bin
complete_line "morvak-cli put -u 3 disks/sample.d64 host/o" host/one.bin
# undelete offers the removed files.
complete_line "morvak-cli undelete disks/removed.d64 " BIG.DAT
# No names of a file that is no image.
complete_line "morvak-cli get disks/missing.d64 "

# Names the shell would take apart, and names the text listing cannot show
# (a space splits its column, a control byte shows as "?"): each offered
# exactly as the directory holds it, whatever quoting the word has begun.
odd=disks/odd.d64
"$cli" new "$odd" || exit 1
for name in 'A$B.TXT' "Q'T.TXT" 'X&Y.COM' 'SPXACE.TXT' 'CTXRL.TXT' 'W*.TXT'; do
  printf '%s' "$name" >host/content
  [[ $name == 'W*.TXT' ]] && name=WSTAR.TXT
  "$cli" put "$odd" host/content --as "$name" || exit 1
done
"$cli" put -u 7 "$odd" host/content --as 'P&Q.DAT' || exit 1
# What CP/M would not write, in place in the directory: a space, a
# control byte and a star.
patch_name() {  # FROM TO (8 + 3 bytes each, as the entry holds them)
  local at
  at=$(grep -obUa -- "$1" "$odd" | head -n 1 | cut -d: -f1)
  [[ -n $at ]] || { echo "no entry named $1 in $odd"; exit 1; }
  printf '%b' "$2" | dd of="$odd" bs=1 seek="$at" conv=notrunc status=none
}
patch_name 'SPXACE  TXT' 'SP ACE  TXT'
patch_name 'CTXRL   TXT' 'CT\001RL   TXT'
patch_name 'WSTAR   TXT' 'W*      TXT'
all=('A$B.TXT' "Q'T.TXT" 'X&Y.COM' 'SP ACE.TXT' $'CT\001RL.TXT' 'W*.TXT' '7:P&Q.DAT')
complete_words morvak-cli cat "$odd" '' -- "${all[@]}"
complete_words morvak-cli cat "$odd" A -- 'A$B.TXT'
complete_words morvak-cli cat "$odd" "''" -- "${all[@]}"
complete_words morvak-cli cat "$odd" '""' -- "${all[@]}"
complete_words morvak-cli cat "$odd" X -- 'X&Y.COM'
complete_words morvak-cli cat "$odd" "'q" -- "Q'T.TXT"
complete_words morvak-cli cat "$odd" '"q'"'" -- "Q'T.TXT"
complete_words morvak-cli cat "$odd" "Q\\'" -- "Q'T.TXT"
complete_words morvak-cli cat "$odd" 'a\$' -- 'A$B.TXT'
complete_words morvak-cli cat "$odd" "'SP " -- 'SP ACE.TXT'
complete_words morvak-cli cat "$odd" 'SP\ ' -- 'SP ACE.TXT'
complete_words morvak-cli cat "$odd" ct -- $'CT\001RL.TXT'
complete_words morvak-cli cat "$odd" 'W\*' -- 'W*.TXT'
complete_words morvak-cli cat "$odd" 7 : 'p&' -- '7:P&Q.DAT'
complete_words morvak-cli rm "$odd" "'7:" -- "7:P&Q.DAT"
# The image named as the shell takes it: from the home folder, with a
# backslash before a space, in quotes.
mkdir -p home sp
cp "$odd" home/u1.d64
cp "$odd" 'sp/my disk.d64'
HOME=$work/home complete_words morvak-cli get '~/u1.d64' X -- 'X&Y.COM'
complete_words morvak-cli get 'sp/my\ disk.d64' X -- 'X&Y.COM'
complete_words morvak-cli get "'sp/my disk.d64'" X -- 'X&Y.COM'
complete_words morvak-cli get '"sp/my disk.d64"' X -- 'X&Y.COM'
# Image files are offered as they are named: readline quotes file names
# itself (terminal_test.sh).
COMP_WORDS=(morvak-cli ls 'sp/my\ d')
check_completion "[ls][sp/my\ d]" 'sp/my disk.d64'

cd / && rm -rf "$work"
if ((failures > 0)); then
  echo "$failures completion(s) wrong"
  exit 1
fi
