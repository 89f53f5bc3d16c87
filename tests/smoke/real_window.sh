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

# A display of our own: the server takes the first free number itself and
# writes it once it accepts clients, so that two runs at once (the normal
# and the sanitizer build, or another checkout) never share one.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")
unset QT_QPA_PLATFORM
xdpyinfo >/dev/null 2>&1 || { echo "no X server at $DISPLAY"; cat "$work/xvfb.log"; exit 1; }

"$make_sample" "$work/sample.d64"
(cd "$work" && exec "$program") >"$work/app.log" 2>&1 &
app_pid=$!

wait_for_window() {  # name
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
window=$(wait_for_window MORVAK) || { echo "no window titled MORVAK"; cat "$work/app.log"; exit 1; }
geometry=$(xwininfo -id "$window" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
echo "window $window is $geometry"
[ "$geometry" = "475x496" ] || { echo "expected a 475x496 window"; exit 1; }

# "Pick D64 file" has the focus at start: press it, type the path, accept.
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --window "$window" space
sleep 1
xdotool type --delay 5 "$work/sample.d64"
xdotool key Return
sleep 1

# "DIR to clipboard" (its middle is at 412,172 in the window).
xdotool mousemove --window "$window" 412 172 click 1
sleep 0.5
listing=$(xclip -o -selection clipboard | tr -d '\r')
expected='HELLO.COM       1536 Bytes  12 Records
BIG.DAT        21504 Bytes 128 Records
*BIG.DAT        (Extend 1)  40 Records
README.TXT       384 Bytes   3 Records'
if [ "$listing" != "$expected" ]; then
  echo "clipboard after picking the sample image:"; printf '%s\n' "$listing"
  echo "expected:"; printf '%s\n' "$expected"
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
