#!/usr/bin/env bash
# A chat with the agent in the conversation pane of the running `dorediz`, end to end inside
# scripts/with-services (PipeWire, a throw-away keyring, Xvfb with openbox): dorediz-camera on
# the synthetic camera, the overlay host the app launches, the scripted model server behind the
# sign-in stand-in's backend table. A person (xdotool) types "Add an agenda" and Return in the
# Studio's pane: the user's bubble shows, then the status row with the thinking dot, then the
# reply with the "Agenda" cue chip, and the agenda card reaches the PipeWire camera. A click on
# the chip selects the cue on the stage. A second message, sent while a slow answer is out,
# shows its pending row; Stop ends that turn and the queued message runs at once. A .docx
# dragged onto the pane shows its refusal and is reported once as "file_refused". Each state
# goes to REVIEW_DIR/conversation-*.png.
#
# conversation-milestone.sh BIN_DIR SOURCE_DIR REVIEW_DIR. Exit 77 (skipped) without the tools.
set -euo pipefail
bin=$1
top=$2
review=$3

. "$top/dorediz/Shell/tests/app-needs.sh"
needs secret-tool

work_name=conversation
. "$top/tools/app-model-host/tests/milestone-work.sh"
. "$top/tools/app-model-host/tests/desktop-stand-ins.sh"
. "$top/tools/app-model-host/tests/camera-picture.sh"
mkdir -p "$review"

# The agent's turns: a flat magenta agenda card written a little late, so the status row shows,
# then the reply; then a checklist whose answer takes 10 s, stopped; then the queued message's
# own turn.
python3 - "$work/script.json" <<'PY'
import json, sys
card = ('<div class="card" style="width:480px;height:320px;padding:0;border:none;border-radius:0;'
        'box-shadow:none;backdrop-filter:none;background:#ff00ff"></div>')
agenda = {"id": "agenda", "name": "Agenda", "html": card, "x": 240, "y": 180, "visible": True}
call = {"type": "function_call", "call_id": "c1", "name": "write_cue", "arguments": json.dumps(agenda)}
json.dump([{"responses": [call], "delay_ms": 2500},
           {"responses": "Added an agenda card."},
           {"responses": "A checklist, then.", "delay_ms": 10000},
           {"responses": "Made it green."}], open(sys.argv[1], "w"))
PY
scripted_agent "$work/script.json"
# The desktop hands the sign-in callback to the running app, which trusts the stand-ins.
sed -e "s|^Exec=.*|Exec=$bin/dorediz %u|" "$top/resources/desktop/com.revudizer.dorediz.desktop" \
  >"$applications/com.revudizer.dorediz.desktop"
export DOREDIZ_EXTRA_CA="$work/cas.pem"

export DOREDIZ_RUNTIME_FOLDER="$work/run" DOREDIZ_CONTROL_FOLDER="$work/control"
export DOREDIZ_CONFIG_FOLDER="$work/config" DOREDIZ_WORKSPACE="$work/workspace"
export DOREDIZ_SYNTHETIC_CAMERAS="synthetic:pattern?size=1280x720" DOREDIZ_LOG_STDERR=1 DOREDIZ_ANALYTICS_DEBUG=1
mkdir -p "$DOREDIZ_RUNTIME_FOLDER" "$DOREDIZ_CONTROL_FOLDER" "$DOREDIZ_CONFIG_FOLDER"
chmod 700 "$DOREDIZ_RUNTIME_FOLDER"
echo '{"onboarding.stage":"done"}' >"$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json"
"$bin/dorediz-workspace" prepare "$DOREDIZ_WORKSPACE" >/dev/null || fail "the workspace could not be made"

"$bin/dorediz-camera" >"$work/camera.log" 2>&1 &
pids+=($!)
await_camera
tap_camera

"$bin/dorediz" >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=($app)

. "$top/dorediz/Shell/tests/app-window.sh"
window_tools conversation
raised='#2b2b30' well='#141416' brand='#c6e64a'

await 60 has_window || fail "the app showed no window"
past_first_run
win=$(window)
grab_window || fail "the window could not be read"

xdotool windowactivate --sync "$win" key --clearmodifiers ctrl+2

# The pane is the column right of the stage; its composer the well-coloured box at its foot,
# and the transcript between the header (36 px under the window's top bar) and that box.
pane=$((width - 340))
composer=()
find_composer() {
  grab_window || return 1
  read -r -a composer < <(pixels block "$well" 2 100 "$pane" $((height / 2)) "$width" $((height - 40))) || return 1
  ((composer[3] - composer[1] >= 20))
}
await 30 find_composer || fail_seen "the Studio shows no conversation composer"
talk=($((pane + 1)) 90 $((width - 1)) $((composer[1] - 8)))
save_window conversation-empty
# type_message TEXT: into the composer's field (its last line; the box grows upwards), then Return.
type_message() {
  click $((composer[0] + 60)) $((composer[3] - 14))
  xdotool type --delay 20 "$1"
  xdotool key Return
}
requests() { grep -c '"method"' "$work/model.out" || true; }

# "Add an agenda": the user's bubble (a raised face at the pane's right), then the status row
# with the thinking dot (brand) while the model takes its time.
type_message "Add an agenda"
bubbles=()
user_bubble() {
  grab_window || return 1
  read -r -a bubbles < <(pixels blocks "$raised" 2 40 "${talk[@]}" | head -n 1) || return 1
  ((bubbles[0] > pane + 60))
}
await 20 user_bubble || fail_seen "the message shows no bubble"
thinking() { grab_window && [ -n "$(pixels find "$brand" 40 "$pane" "${talk[1]}" $((pane + 48)) "${talk[3]}")" ]; }
await 20 thinking || fail_seen "the pane shows no status row with the thinking dot"
save_window conversation-thinking
echo "the message shows its bubble and the status row its thinking dot"

# The reply: the "Agenda" chip, a raised capsule at the pane's left (the bubble is at its right,
# and moves as rows come in below it).
chip=()
has_chip() {
  local block
  grab_window || return 1
  while read -r -a block; do
    if ((block[0] < pane + 40)); then
      chip=("${block[@]}")
      return 0
    fi
  done < <(pixels blocks "$raised" 2 12 "${talk[@]}")
  return 1
}
await 40 has_chip || fail_seen "the reply shows no cue chip"
# Its copy button: the glyph right of the chip on the same line.
read -r -a face < <(pixels find "$raised" 2 "$pane" "${chip[1]}" $((pane + 200)) $((chip[3] + 1)))
[ -n "$(pixels ink $((face[2] + 6)) "${chip[1]}" $((face[2] + 40)) $((chip[3] + 1)))" ] ||
  fail_seen "the reply shows no copy button beside its chip"
! thinking || fail_seen "the status row stayed after the reply"
save_window conversation-reply
echo "the reply shows the Agenda chip and its copy button"

# The card on the PipeWire camera: the flat magenta at its place (240, 180, 480 × 320 of the
# 1920 × 1080 canvas), in the middle of the card.
card() {
  python3 - "$work/latest.rgb" <<'PY'
import os, sys
if not os.path.exists(sys.argv[1]):
    print("none"); sys.exit()
data = open(sys.argv[1], "rb").read()
sums = [0, 0, 0]
for y in range(75, 95):
    for x in range(110, 130):
        for c in range(3):
            sums[c] += data[(y * 640 + x) * 3 + c]
r, g, b = (s // 400 for s in sums)
print("magenta" if r > 200 and b > 200 and g < 60 else "other %d %d %d" % (r, g, b))
PY
}
await_card magenta 60 || fail_seen "the agenda card did not reach the camera (it shows $(card))"
save_frame "$work/latest.rgb" "$review/conversation-camera.png"
echo "the agenda card is on the PipeWire camera"

# A click on the chip selects the cue: its row in the library changes (the selected fill).
rail=76 library=232
cp "$work/window.rgb" "$work/before-select.rgb"
click $((chip[0] + 12)) $(((chip[1] + chip[3]) / 2))
xdotool mousemove --window "$win" $((pane + 40)) 100
library_marked() {
  grab_window &&
    (($(pixels differs "$work/before-select.rgb" $((rail + 8)) 40 $((rail + library - 8)) $((height - 48))) > 200))
}
await 20 library_marked || fail_seen "the clicked chip did not select the cue"
save_window conversation-selected
echo "a click on the chip selected the cue"

# A slow answer (10 s): a second message sent meanwhile shows its pending row; Stop (the round
# button at the composer's right) ends that turn and the queued message runs at once.
type_message "Add a checklist"
await 20 eval '(($(requests) == 3))' || fail "the third request did not reach the model"
await 20 thinking || fail_seen "the slow turn shows no status row"
cp "$work/window.rgb" "$work/before-pending.rgb"
type_message "Make it green"
pending_row() { grab_window && (($(pixels differs "$work/before-pending.rgb" "${talk[@]}") > 200)); }
await 20 pending_row || fail_seen "the queued message shows no pending row"
(($(requests) == 3)) || fail "the queued message went out before the turn ended"
save_window conversation-pending
echo "the message sent during the slow answer waits in its pending row"
stop=()
stop_button() {
  find_composer && read -r -a stop < <(pixels find "$raised" 2 $((width - 60)) $((composer[3] - 30)) "$width" "${composer[3]}")
}
await 10 stop_button || fail_seen "the composer shows no Stop button"
stopped_at=$SECONDS
click $(((stop[0] + stop[2]) / 2)) $(((stop[1] + stop[3]) / 2))
queued_ran() { (($(requests) == 4)) && tail -n 1 "$work/model.out" | grep -q 'Make it green'; }
await 8 queued_ran || fail_seen "Stop did not end the turn and run the queued message"
((SECONDS - stopped_at < 8)) || fail "the queued message waited for the slow answer"
replied() { grab_window && (($(pixels differs "$work/before-pending.rgb" "${talk[@]}") > 400)) && ! thinking; }
await 20 replied || fail_seen "the queued message got no reply"
save_window conversation-stopped
echo "Stop ended the slow turn and the queued message ran"

# A .docx dragged from another window onto the pane: the drop is taken, the composer shows the
# refusal under its box (the box moves up) and the app reports one "file_refused".
echo 'not a real document' >"$work/report.docx"
find_composer || fail_seen "the composer is gone"
before=("${composer[@]}")
mkfifo "$work/drag.in"
"$bin/drag-source" --at 400,300 "$work/report.docx" <"$work/drag.in" >"$work/drag.out" 2>"$work/drag.err" &
pids+=($!)
exec 6>"$work/drag.in"
await_line "$work/drag.out" '^ready$' 20 || fail "the drag source did not start"
await 10 eval 'xdotool search --onlyvisible --name "^drag-source$" >/dev/null' || fail "the drag source shows no window"
read -r dropX dropY < <(xdotool getwindowgeometry --shell "$win" | awk -F= '/^X=/ { x = $2 } /^Y=/ { y = $2 } END { print x, y }')
dropX=$((dropX + pane + 150)) dropY=$((dropY + 200))
xdotool mousemove 460 360 mousedown 1
for step in $(seq 1 12); do
  xdotool mousemove $((460 + (dropX - 460) * step / 12)) $((360 + (dropY - 360) * step / 12))
  sleep 0.05
done
xdotool mouseup 1
await_line "$work/drag.out" '^dropped copy$' 20 || fail_seen "the pane did not take the dropped file"
refused() { find_composer && ((composer[1] < before[1] - 8)); }
await 20 refused || fail_seen "the composer shows no refusal for the .docx"
await_line "$work/app.err" 'analytics queued file_refused' 20 || fail "the app reported no file_refused"
sleep 1  # a second report would follow at once
(($(grep -c 'analytics queued file_refused' "$work/app.err") == 1)) || fail "the app reported file_refused more than once"
save_window conversation-refused
echo "the dropped .docx shows its refusal and one file_refused"

kill -TERM "$app"
for _ in $(seq 500); do kill -0 "$app" 2>/dev/null || break; sleep 0.02; done
! kill -0 "$app" 2>/dev/null || fail "the app did not quit on SIGTERM"
