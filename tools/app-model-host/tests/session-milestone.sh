#!/usr/bin/env bash
# A message sent in the app puts a card on camera, inside scripts/with-services (PipeWire, a
# throw-away keyring, an X server): the signed-in app-model-host with the real agent session
# sends "Add an agenda" to the scripted model server, whose model writes a visible agenda card
# with write_cue; the session composes the overlay page, the overlay host renders it, the camera
# service puts it over the synthetic camera, and GStreamer's PipeWire source receives the card
# at its place. "undo-last" takes it off camera again.
#
# session-milestone.sh BIN_DIR SOURCE_DIR REVIEW_DIR. Exit 77 (skipped) without the tools.
set -euo pipefail
bin=$1
top=$2
review=$3

for tool in xdg-open xdg-mime python3 gst-launch-1.0 pw-cli; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: no $tool"; exit 77; }
done
[ "${DOREDIZ_KEYRING:-}" = 1 ] || { echo "SKIPPED: no throw-away keyring"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "SKIPPED: no X display"; exit 77; }
[ -S "$XDG_RUNTIME_DIR/pipewire-0" ] || { echo "SKIPPED: no PipeWire"; exit 77; }
gst-inspect-1.0 pipewiresrc >/dev/null 2>&1 || { echo "SKIPPED: no pipewiresrc"; exit 77; }

work_name=session
. "$(dirname "$0")/milestone-work.sh"
. "$(dirname "$0")/desktop-stand-ins.sh"
. "$(dirname "$0")/camera-picture.sh"
. "$(dirname "$0")/scripted-host.sh"

# The model: one write_cue of a flat magenta card, then a reply.
cat >"$work/script.json" <<'JSON'
[{"responses": [{"type": "function_call", "call_id": "c1", "name": "write_cue",
  "arguments": "{\"id\":\"agenda\",\"name\":\"Agenda\",\"x\":240,\"y\":180,\"visible\":true,\"html\":\"<div class=\\\"card\\\" style=\\\"width:480px;height:320px;padding:0;border:none;border-radius:0;box-shadow:none;backdrop-filter:none;background:#ff00ff\\\"><h1 style=\\\"font-size:40px;color:#ff00ff;margin:0\\\">Agenda</h1></div>\"}"}]},
 {"responses": "Added an agenda card."}]
JSON
# The backend table sends the agent's turns to the scripted server.
scripted_agent "$work/script.json"

# The page folder and the camera's folders, shared by the app, the overlay and the camera.
export DOREDIZ_RUNTIME_FOLDER="$work/run" DOREDIZ_CONTROL_FOLDER="$work/control"
export DOREDIZ_WORKSPACE="$work/workspace" DOREDIZ_SYNTHETIC_CAMERAS="synthetic:pattern?size=1280x720"
mkdir -p "$DOREDIZ_RUNTIME_FOLDER" "$DOREDIZ_CONTROL_FOLDER"
chmod 700 "$DOREDIZ_RUNTIME_FOLDER"
"$bin/overlay-install" "$DOREDIZ_RUNTIME_FOLDER" >"$work/install.log" 2>&1 || fail "overlay-install failed"
"$bin/dorediz-overlay" --parent-pid=$$ --overlay-channel="$DOREDIZ_RUNTIME_FOLDER/overlay.frame" \
  >"$work/overlay.log" 2>&1 &
pids+=($!)
"$bin/dorediz-camera" >"$work/camera.log" 2>&1 &
pids+=($!)
await_camera

# The camera picture, ten frames a second, newest frame in latest.rgb.
tap_camera

card() { magenta_card; }
await_card empty 30 || fail "no camera picture without the card"

signed_in_host

echo "send Add an agenda" >&3
await_line "$work/model.out" '"path"' || fail "the message did not reach the model"
grep -q 'Add an agenda' "$work/model.out" || fail "the model's request does not hold the message"
await_line "$work/host.out" '^entry agent ' || fail "the agent's change was not recorded"
await_card shown 60 || fail "the card did not reach the camera"
mkdir -p "$review"
save_frame "$work/latest.rgb" "$review/app-session-card.png"

start=$(date +%s%N)
echo "undo-last" >&3
await_card empty 10 || fail "undo-last did not take the card off camera"
undo_ms=$((($(date +%s%N) - start) / 1000000))
echo "Undo to camera picture: $undo_ms ms (goal 1000 ms)"
# The goal is a second; this much still holds with the whole suite running beside it.
((undo_ms <= 3000)) || fail "undo-last took $undo_ms ms to take the card off camera"
await_line "$work/host.out" '^entry ' || true

echo quit >&3
exec 3>&-
echo "a sent message put the agenda card on camera, and undo took it off"
