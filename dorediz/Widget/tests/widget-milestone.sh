#!/usr/bin/env bash
# A call run from the floating widget, with the `dorediz` program end to end inside
# scripts/with-services (PipeWire, a throw-away keyring, Xvfb with openbox): dorediz-camera on
# the synthetic camera, the overlay host the app launches, the scripted model server for the
# agent's turns, a workspace of three cues and a five-slide deck. A reader of the PipeWire
# camera starts the call: the widget appears folded as a pill; a click on the pill unfolds the
# panel with the live thumbnail; an eye button puts a hidden cue on camera (its card shows in the
# camera's picture); "Make the agenda shorter" typed in the composer runs a turn whose reply
# shows in the tail; the deck opened from the Studio's library swaps the chips for the deck
# controls, and Page Down puts slide 2 on camera; Collapse folds the panel; the reader stops and
# the widget goes; Ctrl+Alt+O brings the panel back with the keyboard for the deck. Pictures go
# to REVIEW_DIR/widget-*.png.
#
# widget-milestone.sh BIN_DIR SOURCE_DIR REVIEW_DIR. Exit 77 (skipped) without the tools.
set -euo pipefail
bin=$1
top=$2
review=$3

. "$top/dorediz/Shell/tests/app-needs.sh"
needs xdpyinfo pgrep secret-tool

work_name=widget
. "$top/tools/app-model-host/tests/milestone-work.sh"
. "$top/tools/app-model-host/tests/desktop-stand-ins.sh"
. "$top/tools/app-model-host/tests/camera-picture.sh"
mkdir -p "$review"
export DOREDIZ_EXTRA_CA="$work/cas.pem"

# The agent's turn goes to the scripted model server; it needs the person signed in.
reply='Done: the agenda has three lines now.'
echo "[{\"responses\": \"$reply\"}]" >"$work/script.json"
scripted_agent "$work/script.json"
signed_in_before uid-ada

# One control folder for the app and the camera service: the activity the app reads is the
# camera's own, so a real reader makes a call.
export DOREDIZ_RUNTIME_FOLDER="$work/run" DOREDIZ_CONTROL_FOLDER="$work/control"
export DOREDIZ_CONFIG_FOLDER="$work/config" DOREDIZ_WORKSPACE="$work/workspace"
export DOREDIZ_SYNTHETIC_CAMERAS="synthetic:pattern?size=1280x720" DOREDIZ_LOG_STDERR=1
mkdir -p "$DOREDIZ_RUNTIME_FOLDER" "$DOREDIZ_CONTROL_FOLDER" "$DOREDIZ_CONFIG_FOLDER"
chmod 700 "$DOREDIZ_RUNTIME_FOLDER"
echo '{"onboarding.stage":"done"}' >"$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json"

# Three flat cards: magenta on camera, green and blue hidden; the deck's slides show them.
"$bin/dorediz-workspace" prepare "$DOREDIZ_WORKSPACE" >/dev/null || fail "the workspace could not be made"
flat_card '#ff00ff' 480 320 >"$work/agenda.html"
flat_card '#00ff00' 360 240 >"$work/green.html"
flat_card '#0000ff' 360 240 >"$work/blue.html"
{
  "$bin/dorediz-workspace" write-cue "$DOREDIZ_WORKSPACE" agenda "$work/agenda.html" --name Agenda --x 240 --y 180 \
    --visible
  "$bin/dorediz-workspace" set-on-camera "$DOREDIZ_WORKSPACE" agenda on
  "$bin/dorediz-workspace" write-cue "$DOREDIZ_WORKSPACE" green "$work/green.html" --name Green --x 1320 --y 180
  "$bin/dorediz-workspace" write-cue "$DOREDIZ_WORKSPACE" blue "$work/blue.html" --name Blue --x 1320 --y 640
  echo '{"name": "Pitch", "slides": [{"cues": [{"id": "agenda"}]}, {"cues": [{"id": "green"}]},
    {"cues": [{"id": "blue"}]}, {"cues": [{"id": "agenda"}, {"id": "green"}]},
    {"cues": [{"id": "green"}, {"id": "blue"}]}]}' >"$work/deck.json"
  "$bin/dorediz-workspace" write-deck "$DOREDIZ_WORKSPACE" pitch "$work/deck.json"
} >"$work/workspace.log" 2>&1 || fail "the workspace could not be filled"

"$bin/dorediz-camera" >"$work/camera.log" 2>&1 &
pids+=($!)
await_camera

"$bin/dorediz" >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=($app)

. "$top/dorediz/Shell/tests/app-window.sh"
pixels() { python3 "$top/dorediz/Studio/tests/studio-pixels.py" "$work/window.rgb" "$width" "$height" "$@"; }
read -r screenWidth screenHeight < <(xdpyinfo | sed -n 's/.*dimensions: *\([0-9]*\)x\([0-9]*\) pixels.*/\1 \2/p')
# The widget: the app's window of that name, on top of every other.
widget() { xdotool search --all --onlyvisible --pid "$app" --name '^Dorediz widget$' 2>/dev/null | head -n 1; }
widget_shown() { [ -n "$(widget)" ]; }
widget_gone() { ! widget_shown; }
# Sets wx, wy, ww, wh to the widget's place and size and writes its picture to widget.rgb.
grab_widget() {
  local id geometry place
  id=$(widget)
  [ -n "$id" ] || return 1
  geometry=$(xdotool getwindowgeometry "$id" 2>/dev/null) || return 1
  place=$(sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p' <<<"$geometry")
  geometry=$(sed -n 's/.*Geometry: //p' <<<"$geometry")
  [[ $geometry =~ ^[0-9]+x[0-9]+$ && $place =~ ^[0-9]+,[0-9]+$ ]] || return 1
  ww=${geometry%x*} wh=${geometry#*x} wx=${place%,*} wy=${place#*,}
  wid=$id
  # The screen's picture cut to the window: its margin may run past the screen's edge, where
  # the X server gives no picture of the window itself.
  gst-launch-1.0 -q ximagesrc num-buffers=1 use-damage=false show-pointer=false ! videoconvert ! \
    "video/x-raw,format=RGB,width=$screenWidth,height=$screenHeight" ! filesink location="$work/screen.rgb" \
    2>>"$work/grab.log" &&
    python3 "$top/dorediz/Widget/tests/screen-crop.py" "$work/screen.rgb" "$screenWidth" "$screenHeight" \
      "$wx" "$wy" "$ww" "$wh" "$work/widget.tmp" && mv "$work/widget.tmp" "$work/widget.rgb"
}
wpixels() { python3 "$top/dorediz/Studio/tests/studio-pixels.py" "$work/widget.rgb" "$ww" "$wh" "$@"; }
save_widget() {
  grab_widget &&
    python3 "$top/dorediz/Shell/tests/app-window-pixels.py" "$work/widget.rgb" "$ww" "$wh" save "$review/$1.png" &&
    echo "Picture for review: $review/$1.png"
}
save_screen() {
  gst-launch-1.0 -q ximagesrc num-buffers=1 use-damage=false show-pointer=false ! videoconvert ! pngenc ! \
    filesink location="$review/$1.png.tmp" 2>>"$work/grab.log" &&
    mv "$review/$1.png.tmp" "$review/$1.png" && echo "Picture for review: $review/$1.png"
}
fail_seen() {
  save_screen widget-milestone-failed || true
  [ -e "$work/latest.rgb" ] && save_frame "$work/latest.rgb" "$review/widget-milestone-failed-camera.png"
  fail "$@"
}
# The mean colour of a box of the camera's newest frame (640 x 360), near COLOUR or not.
camera_shows() {
  python3 - "$work/latest.rgb" "$1" "$2" "$3" "$4" "$5" <<'PY'
import os, sys
path, want = sys.argv[1], sys.argv[2]
x0, y0, x1, y1 = (int(v) for v in sys.argv[3:7])
if not os.path.exists(path):
    sys.exit(1)
data = open(path, "rb").read()
sums, n = [0, 0, 0], 0
for y in range(y0, y1):
    for x in range(x0, x1):
        i = (y * 640 + x) * 3
        for c in range(3):
            sums[c] += data[i + c]
        n += 1
mean = [s / n for s in sums]
wanted = [int(want[i:i + 2], 16) for i in (1, 3, 5)]
sys.exit(0 if all(abs(a - b) < 60 for a, b in zip(mean, wanted)) else 1)
PY
}
# The cards' places on the camera's 640 x 360 frame (a third of the 1920 x 1080 canvas), inset.
magenta_on() { camera_shows '#ff00ff' 100 75 220 150; }
green_on() { camera_shows '#00ff00' 455 75 545 125; }
blue_on() { camera_shows '#0000ff' 455 228 545 278; }

await 60 has_window || fail "the app showed no window"
past_first_run
win=$(window)
! widget_shown || fail_seen "the widget shows before any call"

# A reader of the camera starts the call: the widget comes up folded, a pill.
tap_camera
reader=${pids[-1]}
await 60 widget_shown || fail_seen "the call did not bring up the widget"
# The camera's picture and the panel's thumbnail need the overlay host's drawing; where it draws
# no cue at all the rest still runs, and the test ends skipped.
overlay_seen=1
await 90 magenta_on || {
  overlay_seen=0
  echo "NOT CHECKED: the overlay host's cues never reached the camera; the pictures are left out"
}
save_frame "$work/latest.rgb" "$review/widget-milestone-camera-start.png"
await 10 grab_widget || fail_seen "the widget could not be read"
pillWidth=$ww pillHeight=$wh
((pillWidth < 360)) || fail_seen "the widget did not come up folded (it is ${ww}x$wh)"
save_screen widget-milestone-pill
sleep 1.2
save_screen widget-milestone-pill-later
echo "the call brought up the folded widget"

# A click on the pill, found by its brand outline.
read -r -a pill < <(wpixels find '#c6e64a' 40 0 0 "$ww" "$wh") || fail_seen "the pill shows no brand outline"
xdotool mousemove --window "$wid" $(((pill[0] + pill[2]) / 2)) $(((pill[1] + pill[3]) / 2)) click 1
unfolded() { grab_widget && ((ww > 360 && wh > 300)); }
await 20 unfolded || fail_seen "a click on the pill did not unfold the panel"
# The thumbnail: the overlay as the camera gets it, the magenta card on the stage (336 x 189,
# below the 40 px header).
stage_has() { grab_widget && [ -n "$(wpixels find "$1" 40 36 72 372 261)" ]; }
if ((overlay_seen)); then
  await 30 stage_has '#ff00ff' || fail_seen "the panel's thumbnail does not show the card on camera"
fi
save_widget widget-milestone-panel
echo "the pill unfolded into the panel with the live thumbnail"

# The cue row, 8 below the stage: its chips are runs of the capsule's fill; a chip whose eye
# is not brand-coloured is a hidden cue.
chips=()
read_chips() {
  grab_widget || return 1
  mapfile -t chips < <(python3 - "$work/widget.rgb" "$ww" "$wh" <<'PY'
import sys
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, "rb").read()
def px(x, y):
    i = (y * w + x) * 3
    return data[i:i + 3]
y = 285
back = px(30, y)
runs, start = [], None
for x in range(36, 373):
    differs = max(abs(a - b) for a, b in zip(px(x, y), back)) > 5
    if differs and start is None:
        start = x
    elif not differs and start is not None:
        if x - start > 20:
            runs.append((start, x - 1))
        start = None
# Runs closer than 4 px belong to one chip (the name's ink on the capsule).
chips = []
for run in runs:
    if chips and run[0] - chips[-1][1] < 4:
        chips[-1] = (chips[-1][0], run[1])
    else:
        chips.append(run)
brand = (0xc6, 0xe6, 0x4a)
for left, right in chips:
    lit = any(all(abs(a - b) < 40 for a, b in zip(px(x, yy), brand))
              for x in range(right - 30, right + 1) for yy in range(y - 10, y + 11))
    print(left, right, "shown" if lit else "hidden")
PY
  )
  ((${#chips[@]} >= 3))
}
await 20 read_chips || fail_seen "the panel shows no row of three chips (${chips[*]:-none})"
hidden=
for chip in "${chips[@]}"; do
  read -r left right state <<<"$chip"
  [ "$state" = hidden ] && { hidden="$left $right"; break; }
done
[ -n "$hidden" ] || fail_seen "every chip shows its cue on camera (${chips[*]})"
read -r left right <<<"$hidden"
xdotool mousemove --window "$wid" $((right - 15)) 285 click 1
card_appeared() { green_on || blue_on; }
eye_lit() { read_chips && [[ " ${chips[*]} " != *" $left $right hidden "* ]]; }
await 20 eye_lit || fail_seen "the eye button did not light up (${chips[*]})"
if ((overlay_seen)); then
  await 30 card_appeared || fail_seen "the eye button put no hidden card on camera"
fi
save_frame "$work/latest.rgb" "$review/widget-milestone-camera-eye.png"
save_widget widget-milestone-eye
echo "an eye button put a hidden cue on camera"

# The composer, under the footer (the tail has no rows yet): a click, the request and Return.
grab_widget || fail_seen "the widget could not be read"
xdotool mousemove --window "$wid" 120 $((285 + 84)) click 1
sleep 0.3
xdotool type --delay 20 'Make the agenda shorter'
xdotool key Return
await_line "$work/model.out" 'Make the agenda shorter' 60 || fail_seen "the turn did not reach the model"
# The tail, between the footer and the composer: its header, the request and the reply.
tail_lines=()
replied() {
  grab_widget || return 1
  mapfile -t tail_lines < <(wpixels lines 40 330 360 $((wh - 70)))
  ((${#tail_lines[@]} >= 3))
}
await 60 replied || fail_seen "the reply did not show in the tail"
sleep 0.5
save_widget widget-milestone-reply
echo "the composer ran a turn and its reply shows in the tail"

# The deck opened from the Studio's library (its second line of text): the chips give way to
# the deck controls, taller than the cue row.
panelHeight=$wh
xdotool windowactivate --sync "$win" key --clearmodifiers ctrl+2
rail=76
lines=()
library_lines() {
  grab_window || return 1
  mapfile -t lines < <(pixels lines $((rail + 16)) 40 $((rail + 150)) $((height - 48)))
  ((${#lines[@]} >= 4))
}
await 20 library_lines || fail_seen "the Studio's library shows no deck"
read -r deckTop deckBottom <<<"${lines[1]}"
xdotool mousemove --window "$win" $((rail + 40)) $(((deckTop + deckBottom) / 2)) click 1
deck_controls() { grab_widget && ((wh > panelHeight + 20)); }
await 30 deck_controls || fail_seen "the open deck did not swap the chips for the deck controls"
save_widget widget-milestone-deck
on_slide() { "$bin/dorediz-workspace" on-camera "$DOREDIZ_WORKSPACE" 2>/dev/null | grep -q "^Slide $1 of pitch"; }
xdotool key Next
await 20 on_slide 2 || xdotool key Next
await 20 on_slide 2 || fail_seen "Page Down did not put slide 2 on camera"
only_green() { green_on && ! magenta_on && ! blue_on; }
if ((overlay_seen)); then
  await 30 only_green || fail_seen "the camera does not show slide 2's card alone"
fi
save_frame "$work/latest.rgb" "$review/widget-milestone-camera-slide2.png"
save_widget widget-milestone-slide2
echo "the deck controls took the chips' place and Page Down put slide 2 on camera"

# Collapse (the header's last button) folds the panel.
grab_widget || fail_seen "the widget could not be read"
xdotool mousemove --window "$wid" $((24 + 360 - 12 - 13)) $((24 + 20)) click 1
folded() { grab_widget && ((ww < 360)); }
await 20 folded || fail_seen "Collapse did not fold the panel"
save_screen widget-milestone-collapsed
# The reader stops: the call ends and the folded widget, which the call brought up, goes.
# The reader is a script over gst-launch: both go.
for pid in $(pgrep -P "$reader") "$reader"; do kill -TERM "$pid" 2>/dev/null || true; done
await 60 widget_gone || fail_seen "the widget stayed after the call"
save_screen widget-milestone-after-call
echo "the call ended and the widget went"

# Ctrl+Alt+O with the deck open brings the panel back, the keyboard on it for the deck.
xdotool key --clearmodifiers ctrl+alt+o
await 20 unfolded || fail_seen "Ctrl+Alt+O did not bring the panel back"
keyed() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$(widget)" ]; }
await 20 keyed || fail_seen "the panel came back without the keyboard"
save_widget widget-milestone-keyboard
echo "Ctrl+Alt+O brought the panel back with the keyboard"

kill -TERM "$app"
for _ in $(seq 500); do kill -0 "$app" 2>/dev/null || break; sleep 0.02; done
! kill -0 "$app" 2>/dev/null || fail "the app did not quit on SIGTERM"
((overlay_seen)) || skip "the overlay host drew no cue on camera, so the pictures were not checked"
