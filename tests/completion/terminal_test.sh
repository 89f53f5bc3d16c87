#!/usr/bin/env bash
# The bash completion of morvak-cli in a real interactive bash in a
# pseudo-terminal (tmux): what readline does with what the completion
# offers, which the calls of completion_test.sh cannot show. Readline
# quotes the names it inserts, so that running the completed line gives the
# program the name as the directory holds it; a folder gets one slash.
# Every step waits for the screen to show what it needs.
# Usage: terminal_test.sh COMPLETION-SCRIPT MORVAK-CLI WORK-FOLDER
set -uo pipefail
script=$1
cli=$2
work=$3

rm -rf "$work"
mkdir -p "$work/gp" "$work/sp" "$work/host"
socket=$work/tmux.socket
cleanup() {
  tmux -S "$socket" kill-server 2>/dev/null
  local deadline=$((SECONDS + 30))
  while tmux -S "$socket" has-session 2>/dev/null && ((SECONDS < deadline)); do sleep 0.05; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

# An image of names the shell would take apart, each file holding a text of
# its own, and the same image at a path with a space.
"$cli" new odd.d64 || exit 1
put() {  # NAME CONTENT
  printf '%s\n' "$2" >host/content
  "$cli" put odd.d64 host/content --as "$1" || exit 1
}
put 'A$B.TXT' 'the file with a dollar'
put "Q'T.TXT" 'the file with a quote'
put 'X&Y.COM' 'the file with an ampersand'
cp odd.d64 'sp/my disk.d64'

# The shell: no start-up files of the user, no readline settings of theirs,
# the program on the path as `morvak-cli`, a plain prompt.
mkdir -p bin
ln -s "$cli" bin/morvak-cli
tmux -S "$socket" -f /dev/null new-session -d -x 160 -y 40 \
  env -i HOME="$work" PATH="$work/bin:/usr/bin:/bin" TERM=xterm INPUTRC=/dev/null LANG=C.UTF-8 PS1='$ ' \
  bash --norc --noprofile -i || { echo "tmux did not start"; exit 1; }

screen() { tmux -S "$socket" capture-pane -p -J; }
keys() { tmux -S "$socket" send-keys "$@"; }
typed() { tmux -S "$socket" send-keys -l "$1"; }

# Polls the screen until CHECK (a function of its text) holds, for up to
# 30 seconds.
shown=
wait_for() {  # CHECK ARGUMENT
  local deadline=$((SECONDS + 30))
  until shown=$(screen) && "$1" "$2"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}
has_line() { sed 's/ *$//' <<<"$shown" | grep -qxF -- "$1"; }
has_text() { grep -qF -- "$1" <<<"$shown"; }
only_prompt() { [[ $(sed 's/ *$//; /^$/d' <<<"$shown") == '$' ]]; }

failures=0
fail() {
  echo "FAIL: $1"
  echo "the screen:"
  printf '%s\n' "$shown"
  failures=$((failures + 1))
}

# An empty screen with the prompt, for the next case.
fresh() {
  keys C-u
  typed 'clear'
  keys Enter
  tmux -S "$socket" clear-history
  wait_for only_prompt x || { fail "no prompt after clear"; exit 1; }
}

typed "source '$script'"
keys Enter
fresh

# expect_completion TYPED LINE OUTPUT: TYPED and Tab give the command line
# LINE; run, it prints OUTPUT.
expect_completion() {
  fresh
  typed "$1"
  keys Tab
  if ! wait_for has_line "\$ $2"; then
    fail "'$1' and Tab: expected the line '\$ $2'"
    return
  fi
  keys Enter
  wait_for has_line "$3" || fail "'$2' run: expected '$3'"
  echo "ok: '$1' and Tab give '$2'"
}

expect_completion 'morvak-cli cat odd.d64 A' 'morvak-cli cat odd.d64 A\$B.TXT' 'the file with a dollar'
expect_completion 'morvak-cli cat odd.d64 x' 'morvak-cli cat odd.d64 X\&Y.COM' 'the file with an ampersand'
expect_completion 'morvak-cli cat odd.d64 Q' "morvak-cli cat odd.d64 Q\\'T.TXT" 'the file with a quote'
expect_completion "morvak-cli cat odd.d64 'Q" "morvak-cli cat odd.d64 'Q'\\''T.TXT'" 'the file with a quote'
expect_completion 'morvak-cli cat "odd.d64" "A' 'morvak-cli cat "odd.d64" "A\$B.TXT"' 'the file with a dollar'
expect_completion 'morvak-cli cat sp/my\ disk.d64 X' 'morvak-cli cat sp/my\ disk.d64 X\&Y.COM' 'the file with an ampersand'
expect_completion 'morvak-cli cat ~/odd.d64 A' 'morvak-cli cat ~/odd.d64 A\$B.TXT' 'the file with a dollar'
# The program named by a path, as build/morvak-cli is.
expect_completion 'bin/morvak-cli cat odd.d64 A' 'bin/morvak-cli cat odd.d64 A\$B.TXT' 'the file with a dollar'

# Tab twice after an empty quoted word lists every name, each as it is
# typed to reach the program whole.
fresh
typed "morvak-cli cat odd.d64 ''"
keys Tab Tab
if wait_for has_text 'X\&Y.COM' && has_text 'A\$B.TXT' && has_text "Q\\'T.TXT"; then
  echo "ok: '' and Tab Tab list every name"
else
  fail "'' and Tab Tab: expected A\\\$B.TXT, Q\\'T.TXT and X\\&Y.COM listed"
fi

# A folder gets one slash.
fresh
typed 'morvak-cli ls g'
keys Tab
if wait_for has_line '$ morvak-cli ls gp/'; then
  echo "ok: a folder gets one slash"
else
  fail "'morvak-cli ls g' and Tab: expected 'gp/'"
fi

# And so does each folder in the list of Tab Tab.
fresh
typed 'morvak-cli ls '
keys Tab Tab
if wait_for has_text 'odd.d64' && has_text 'gp/' && ! has_text 'gp//'; then
  echo "ok: a folder in the list has one slash"
else
  fail "'morvak-cli ls ' and Tab Tab: expected odd.d64 and gp/ (not gp//) listed"
fi

if ((failures > 0)); then
  echo "$failures case(s) wrong"
  exit 1
fi
