#!/usr/bin/env bash
# The Studio before and during a call, with the `dorediz` program end to end inside
# scripts/with-services (PipeWire, a throw-away keyring, Xvfb with openbox): dorediz-camera on the
# synthetic camera, the overlay host the app launches, the scripted model server behind the
# sign-in stand-in's backend table. The stage shows the app's preview of the synthetic camera
# with the magenta card on it; a click on the card selects it in the library too; a corner drag
# resizes it; the deck opened from the library shows its filmstrip and a slide click puts the
# slide's green card on camera; Ctrl+Alt+D draws a stroke. Then GStreamer's PipeWire source
# reads the camera: the stage shows the live cue canvas instead of the camera picture, the call
# bar names the consumer beside a lime dot and the stage strip reads "Camera in use"; stopping
# the consumer brings the preview back (through "Turn preview on" once the camera was in use long
# enough for the app to keep the preview off). Each state goes to REVIEW_DIR/studio-milestone-*.png.
#
# studio-milestone.sh BIN_DIR SOURCE_DIR REVIEW_DIR. Exit 77 (skipped) without the tools.
set -euo pipefail
bin=$1
top=$2
review=$3

. "$top/dorediz/Shell/tests/app-needs.sh"
needs

work_name=studio
. "$top/tools/app-model-host/tests/milestone-work.sh"
. "$top/tools/app-model-host/tests/desktop-stand-ins.sh"
. "$top/tools/app-model-host/tests/camera-picture.sh"
mkdir -p "$review"

# The agent's turns go to the scripted model server.
echo '[{"responses": "Nothing to do."}]' >"$work/script.json"
scripted_agent "$work/script.json"

# One control folder for the app and the camera service: the activity the app reads is the
# camera's own, so a real consumer makes the camera "in use".
export DOREDIZ_RUNTIME_FOLDER="$work/run" DOREDIZ_CONTROL_FOLDER="$work/control"
export DOREDIZ_CONFIG_FOLDER="$work/config" DOREDIZ_WORKSPACE="$work/workspace"
export DOREDIZ_SYNTHETIC_CAMERAS="synthetic:pattern?size=1280x720" DOREDIZ_LOG_STDERR=1
mkdir -p "$DOREDIZ_RUNTIME_FOLDER" "$DOREDIZ_CONTROL_FOLDER" "$DOREDIZ_CONFIG_FOLDER"
chmod 700 "$DOREDIZ_RUNTIME_FOLDER"
echo '{"onboarding.stage":"done"}' >"$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json"
export DOREDIZ_EXTRA_CA="$work/cas.pem"

# A flat magenta card on camera, and a deck of two slides whose cards are flat green and blue.
"$bin/dorediz-workspace" prepare "$DOREDIZ_WORKSPACE" >/dev/null || fail "the workspace could not be made"
flat_card '#ff00ff' 480 320 >"$work/agenda.html"
flat_card '#00ff00' 360 240 >"$work/green.html"
flat_card '#0000ff' 360 240 >"$work/blue.html"
{
  "$bin/dorediz-workspace" write-cue "$DOREDIZ_WORKSPACE" agenda "$work/agenda.html" --name Agenda --x 240 --y 180 \
    --visible
  "$bin/dorediz-workspace" set-on-camera "$DOREDIZ_WORKSPACE" agenda on
  "$bin/dorediz-workspace" write-cue "$DOREDIZ_WORKSPACE" green "$work/green.html" --name Green --x 1320 --y 180
  "$bin/dorediz-workspace" write-cue "$DOREDIZ_WORKSPACE" blue "$work/blue.html" --name Blue --x 1320 --y 180
  echo '{"name": "Pitch", "slides": [{"cues": [{"id": "green"}]}, {"cues": [{"id": "blue"}]}]}' >"$work/deck.json"
  "$bin/dorediz-workspace" write-deck "$DOREDIZ_WORKSPACE" pitch "$work/deck.json"
} >"$work/workspace.log" 2>&1 || fail "the workspace could not be filled"

"$bin/dorediz-camera" >"$work/camera.log" 2>&1 &
pids+=($!)
await_camera

"$bin/dorediz" >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=($app)

. "$top/dorediz/Shell/tests/app-window.sh"
window_tools studio-milestone

await 60 has_window || fail "the app showed no window"
win=$(window)
past_first_run
win=$(window)
xdotool windowactivate --sync "$win" key --clearmodifiers ctrl+2

# The stage: the synthetic camera's picture, found by its bars right of the rail (76 px), with
# the library (232) and the conversation (340) beside it unless drawing.
rail=76 library=232 conversation=340
frame=()
find_frame() {
  grab_window || return 1
  read -r -a frame < <(pixels frame "$rail" 0 "$width" $((height - 40))) || return 1
  [ "${#frame[@]}" = 4 ]
}
frame_gone() {
  grab_window && [ -z "$(pixels frame "$rail" 0 "$width" $((height - 40)))" ]
}
# A point of the 1920 x 1080 canvas in the window, on the frame found last.
at() {
  local fw=$((frame[2] - frame[0] + 1)) fh=$((frame[3] - frame[1] + 1))
  echo $((frame[0] + $1 * fw / 1920)) $((frame[1] + $2 * fh / 1080))
}
# The bounds of a flat card's colour inside the frame: "LEFT TOP RIGHT BOTTOM COUNT".
card_in_frame() { pixels find "$1" 40 "${frame[0]}" "${frame[1]}" $((frame[2] + 1)) $((frame[3] + 1)); }
shows_card() {
  find_frame || return 1
  local found
  read -r -a found < <(card_in_frame "$1") || return 1
  ((found[4] > 400))
}

await 60 shows_card '#ff00ff' || fail_seen "the stage shows no camera picture with the card on it"
read -r -a card < <(card_in_frame '#ff00ff')
read -r expectX expectY < <(at 240 180)
((card[0] - expectX < 8 && expectX - card[0] < 8 && card[1] - expectY < 8 && expectY - card[1] < 8)) ||
  fail "the card is at ${card[*]}, not at $expectX $expectY"
save_window studio-milestone-preview
echo "the stage shows the synthetic camera with the card at its place"

# A click on the card selects it: the brand ring and handles around it on the stage, and its
# row in the library changes (the selected fill).
cp "$work/window.rgb" "$work/before-select.rgb"
ring=()
has_ring() {
  grab_window || return 1
  read -r -a ring < <(pixels find '#c6e64a' 3 $((card[0] - 24)) $((card[1] - 24)) $((card[2] + 24)) $((card[3] + 24))) ||
    return 1
  ((ring[4] > 100))
}
# The app measures the cards in a browser of its own first; a click before that selects nothing.
select_card() {
  local x y
  read -r x y < <(at 480 340)
  click "$x" "$y"
  xdotool mousemove --window "$win" $((frame[0] + 4)) $((frame[3] + 30))
  await 5 has_ring
}
await_every 0 90 select_card || fail_seen "the clicked card shows no selection on the stage"
library_marked() {
  grab_window &&
    (($(pixels differs "$work/before-select.rgb" $((rail + 8)) 40 $((rail + library - 8)) $((height - 48))) > 200))
}
await 20 library_marked || fail_seen "the clicked card is not selected in the library"
save_window studio-milestone-selected
echo "a click on the card selected it on the stage and in the library"

# A drag of the bottom-right handle makes the card larger.
hx=$((ring[2] - 5)) hy=$((ring[3] - 5))
xdotool mousemove --window "$win" "$hx" "$hy" mousedown 1
for step in 1 2 3 4 5 6 7 8; do
  xdotool mousemove --window "$win" $((hx + step * 8)) $((hy + step * 5))
  sleep 0.05
done
xdotool mouseup 1
xdotool mousemove --window "$win" $((frame[0] + 4)) $((frame[3] + 30))
larger() {
  find_frame || return 1
  local found
  read -r -a found < <(card_in_frame '#ff00ff') || return 1
  ((found[2] > card[2] + 30 && found[3] > card[3] + 15))
}
await 30 larger || fail_seen "the corner drag did not make the card larger (it is $(card_in_frame '#ff00ff'))"
save_window studio-milestone-resized
echo "a corner drag made the card larger"

# The deck's row is the second line of text in the library ("Decks", then the deck's name).
lines=()
library_lines() {
  grab_window || return 1
  mapfile -t lines < <(pixels lines $((rail + 16)) 40 $((rail + 150)) $((height - 48)))
  ((${#lines[@]} >= 4))
}
await 20 library_lines || fail_seen "the library shows no deck"
read -r deckTop deckBottom <<<"${lines[1]}"
click $((rail + 40)) $(((deckTop + deckBottom) / 2))
xdotool mousemove --window "$win" $((rail + 40)) $((height - 60))
# The filmstrip under the stage: the slides' pictures, the green card's and the blue card's.
slides=()
has_filmstrip() {
  find_frame || return 1
  local blue
  read -r -a slides < <(pixels find '#00ff00' 40 $((rail + library)) $((frame[3] + 40)) $((width - conversation)) $((height - 40))) ||
    return 1
  read -r -a blue < <(pixels find '#0000ff' 40 $((slides[2] + 1)) $((frame[3] + 40)) $((width - conversation)) $((height - 40))) ||
    return 1
  ((slides[4] > 50 && blue[4] > 50))
}
await 30 has_filmstrip || fail_seen "the deck opened from the library shows no filmstrip"
save_window studio-milestone-filmstrip
echo "the deck opened from the library shows its filmstrip"

# A click on the first slide puts its green card on camera, beside the magenta one.
click $(((slides[0] + slides[2]) / 2)) $(((slides[1] + slides[3]) / 2))
xdotool mousemove --window "$win" $((rail + 40)) $((height - 60))
await 30 shows_card '#00ff00' || fail_seen "the clicked slide's card is not on the stage"
on_camera() { "$bin/dorediz-workspace" on-camera "$DOREDIZ_WORKSPACE" 2>/dev/null | grep -q '^Slide 1 of pitch'; }
await 10 on_camera || fail_seen "the workspace does not have the first slide on camera"
save_window studio-milestone-slide
echo "a click on a slide put it on camera"

# Ctrl+Alt+D: drawing folds both side columns away, so the stage grows; a drag draws a stroke
# over the camera's grey ramp, which stays the same from frame to frame.
find_frame || fail_seen "the stage lost the camera picture"
narrow=("${frame[@]}")
xdotool windowactivate --sync "$win" key --clearmodifiers ctrl+alt+d
wider() { find_frame && ((frame[2] - frame[0] > narrow[2] - narrow[0] + 100)); }
await 20 wider || fail_seen "Ctrl+Alt+D did not start drawing (the stage did not grow)"
sleep 0.5  # the columns' 0.2 s slide
find_frame || fail_seen "the stage lost the camera picture while drawing"
cp "$work/window.rgb" "$work/before-stroke.rgb"
read -r sx sy < <(at 480 880)
read -r ex _ < <(at 1440 880)
xdotool mousemove --window "$win" "$sx" "$sy" mousedown 1
for step in $(seq 1 12); do
  xdotool mousemove --window "$win" $((sx + (ex - sx) * step / 12)) "$sy"
  sleep 0.03
done
xdotool mouseup 1
stroke_shows() {
  grab_window && (($(pixels differs "$work/before-stroke.rgb" "$sx" $((sy - 12)) "$ex" $((sy + 12))) > 150))
}
await 20 stroke_shows || fail_seen "the drag drew no stroke on the stage"
save_window studio-milestone-drawing
echo "Ctrl+Alt+D and a drag drew a stroke on the stage"
xdotool windowactivate --sync "$win" key --clearmodifiers ctrl+alt+d
narrow_again() { find_frame && ((frame[2] - frame[0] < narrow[2] - narrow[0] + 20)); }
await 20 narrow_again || fail_seen "Ctrl+Alt+D did not end drawing"

# Before the call: the strip's label ("Preview") and the call bar's status beside a dim dot.
label_box=($((rail + library + 8)) 22 $((rail + library + 320)) 56)
status_box=($((rail + 8)) $((height - 40)) $((width / 2)) "$height")
dot_box=($((rail + 8)) $((height - 40)) $((rail + 40)) "$height")
lime_dot() { [ -n "$(pixels find '#c6e64a' 3 "${dot_box[@]}")" ]; }
grab_window
! lime_dot || fail_seen "the call bar's dot is lime before any call"
read -r _ previewLabelRight < <(pixels ink "${label_box[@]}") || fail_seen "the stage strip shows no label"
cp "$work/window.rgb" "$work/before-call.rgb"

# A consumer reads the camera: the stage shows the live cue canvas (the cards without the
# camera picture), the dot turns lime, the status names the consumer and the strip reads
# "Camera in use", longer than "Preview".
has_node dorediz-camera || fail_seen "the camera's node is gone"
# Without a converter the source settles on no format.
gst-launch-1.0 -q pipewiresrc target-object=dorediz-camera ! videoconvert ! fakesink >"$work/consumer.log" 2>&1 &
consumer=$!
pids+=($consumer)
live_canvas() {
  frame_gone || return 1
  [ -n "$(pixels find '#ff00ff' 40 $((rail + library)) 0 $((width - conversation)) $((height - 40)))" ]
}
await 60 live_canvas || fail_seen "the stage did not switch to the live cue canvas"
await 20 lime_dot || fail_seen "the call bar's dot did not turn lime"
label_longer() {
  local right
  grab_window && read -r _ right < <(pixels ink "${label_box[@]}") && ((right > previewLabelRight + 25))
}
await 20 label_longer || fail_seen "the stage strip does not read \"Camera in use\""
status_changed() { grab_window && (($(pixels differs "$work/before-call.rgb" "${status_box[@]}") > 100)); }
await 20 status_changed || fail_seen "the call bar's status does not name the consumer"
save_window studio-milestone-live
echo "a consumer of the camera turned the stage to the live canvas, the dot lime and the strip to Camera in use"

# The consumer stops: the preview comes back. After more than three seconds of use the app
# keeps it off for this run, and the stage offers "Turn preview on": the topmost raised face
# (#36363a to #3f3f44, the dark scheme's button) on the stage, above the tools under it.
kill -TERM "$consumer"
wait "$consumer" 2>/dev/null || true
button=()
preview_back() {
  find_frame && return 0
  read -r -a button < <(pixels blocks '#3b3b3f' 5 60 $((rail + library)) 40 $((width - conversation)) $((height - 40)) |
    head -n 1) || return 1
  click $(((button[0] + button[2]) / 2)) $(((button[1] + button[3]) / 2))
  xdotool mousemove --window "$win" $((rail + 40)) $((height - 60))
  await 5 find_frame
}
await_every 0.2 60 preview_back || fail_seen "the preview did not come back after the consumer stopped"
dim_dot() { grab_window && ! lime_dot; }
await 20 dim_dot || fail_seen "the call bar's dot stayed lime after the consumer stopped"
save_window studio-milestone-after-call
echo "the consumer stopped and the preview came back"

kill -TERM "$app"
for _ in $(seq 500); do kill -0 "$app" 2>/dev/null || break; sleep 0.02; done
! kill -0 "$app" 2>/dev/null || fail "the app did not quit on SIGTERM"
