#!/usr/bin/env bash
# Starts the real program in a real X server, picks a sample image through
# the real file-open dialog, copies the listing to the clipboard and checks
# it, checks the window's title and size, saves a screenshot and checks the
# coloured labels' colours in it.
# Usage: real_window.sh MORVAK-EXECUTABLE MAKE-SAMPLE-EXECUTABLE OUTPUT-FOLDER
set -euo pipefail
program=$1
make_sample=$2
out=$3
work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Polls COMMAND... until it succeeds, for up to 30 seconds; the condition,
# not a guess of how long the step takes, decides.
wait_until() {  # COMMAND...
  local deadline=$((SECONDS + 30))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# What the screen shows, for a failure's report: its windows and a picture.
show_screen() {
  local id
  for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    echo "visible window $id: $(xdotool getwindowname "$id" 2>/dev/null)"
  done
  import -window root "$out/morvak-smoke-failure.png" 2>/dev/null && echo "screen: $out/morvak-smoke-failure.png"
  cat "$work/app.log"
}

# A display of our own: the server takes the first free number itself and
# writes it once it accepts clients, so that two runs at once (the normal
# and the sanitizer build, or another checkout) never share one. -noreset:
# without it the server resets when its last client leaves, and a reset
# drops a client whose connection it accepted in the same moment, so that
# the program, starting right after xdpyinfo has left, now and then found
# its connection closed ("could not connect to display").
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display_written() { grep -q '^[0-9][0-9]*$' "$work/display"; }
wait_until display_written || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")
unset QT_QPA_PLATFORM
xdpyinfo >/dev/null 2>&1 || { echo "no X server at $DISPLAY"; cat "$work/xvfb.log"; exit 1; }

"$make_sample" "$work/sample.d64"
(cd "$work" && exec "$program") >"$work/app.log" 2>&1 &
app_pid=$!

# The first visible top-level window named NAME (a regular expression), or
# with ANOTHER given, one of those names that is not that window.
visible_window() {  # NAME [ANOTHER]
  local id
  for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
    [ "$id" != "${2-}" ] && { echo "$id"; return 0; }
  done
  return 1
}
program_gone() { ! kill -0 "$app_pid" 2>/dev/null; }
window_up() { window=$(visible_window '^MORVAK$') || { program_gone && return 0; return 1; }; }
wait_until window_up && [ -n "${window-}" ] \
  || { echo "no window titled MORVAK"; cat "$work/app.log"; cat "$work/xvfb.log"; exit 1; }
geometry=$(xwininfo -id "$window" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
echo "window $window is $geometry"
[ "$geometry" = "475x496" ] || { echo "expected a 475x496 window"; exit 1; }

# "Pick D64 file" has the focus at start: press it, wait for the file-open
# dialog and its focus, type the path, accept, and wait for the dialog to go.
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --window "$window" space
dialog_up() { dialog=$(visible_window '.' "$window"); }
wait_until dialog_up || { echo "no file-open dialog after pressing Pick D64 file"; cat "$work/app.log"; exit 1; }
dialog_focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$dialog" ]; }
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
wait_until dialog_focused || { echo "the file-open dialog does not take the focus"; exit 1; }
xdotool type --delay 5 "$work/sample.d64"
xdotool key Return
# The dialog's completion list of the typed path is a popup that holds the
# pointer until it closes, which may be after the dialog has gone: a click
# before then only closes it. So the window is ready once no other window
# of the program shows.
only_the_window() { ! visible_window '.' "$window" >/dev/null; }
wait_until only_the_window || { echo "a window beside MORVAK's stays after Return"; show_screen; exit 1; }
# The pick ends by filling the listing: a click that came before would copy
# the listing as it was, so wait until the window shows the new one (dark
# text in the top lines of the white listing, which is empty at start).
listing_shown() {
  [ "$(import -window "$window" -crop 300x60+20+196 +repage -depth 8 txt:- 2>/dev/null \
        | grep -c -E '#[0-5][0-9A-F][0-5][0-9A-F][0-5][0-9A-F]')" -ge 50 ]
}
wait_until listing_shown || { echo "the window shows no listing after the pick"; show_screen; exit 1; }

# "DIR to clipboard" (its middle is at 412,172 in the window); the listing
# comes to the clipboard once the program has handled the click.
expected='HELLO.COM       1536 Bytes  12 Records
BIG.DAT        21504 Bytes 128 Records
*BIG.DAT        (Extend 1)  40 Records
README.TXT       384 Bytes   3 Records'
xdotool mousemove --window "$window" 412 172 click 1
listing=
clipboard_has_listing() {
  listing=$(xclip -o -selection clipboard 2>/dev/null | tr -d '\r') || true
  [ "$listing" = "$expected" ]
}
if ! wait_until clipboard_has_listing; then
  echo "clipboard after picking the sample image:"; printf '%s\n' "$listing"
  echo "expected:"; printf '%s\n' "$expected"
  show_screen
  exit 1
fi
xclip -o -selection clipboard | od -c | tail -n 3 | grep -q '\\r  \\n' || { echo "clipboard lines do not end in CR LF"; exit 1; }

shot=$out/morvak-window.png
import -window "$window" "$shot"
echo "screenshot: $shot"

# "Experimental !" (at 389,53) is drawn red and the notice line (at 16,136)
# teal: count the solid pixels of each colour in their rows.
pixels_like() {  # geometry colour-regex
  convert "$shot" -crop "$1" +repage -depth 8 txt:- | grep -c -E "$2" || true
}
red=$(pixels_like 86x13+389+53 '#[E-F][0-9A-F][0-3][0-9A-F][0-3][0-9A-F]')
teal=$(pixels_like 362x13+16+136 '#[0-3][0-9A-F][6-9][0-9A-F][6-9][0-9A-F]')
echo "red pixels in \"Experimental !\": $red; teal pixels in the notice: $teal"
[ "$red" -ge 15 ] || { echo "\"Experimental !\" is not drawn red"; exit 1; }
[ "$teal" -ge 40 ] || { echo "the notice line is not drawn teal"; exit 1; }
