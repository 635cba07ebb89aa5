#!/usr/bin/env bash
# A deck prepared for a calendar call goes on camera with one click when the call starts,
# inside scripts/with-services (PipeWire, a throw-away keyring, an X server): signed in through
# the sign-in stand-in, the calendar connected through the test browser, the Google stand-in's
# calendar holding "Pilot review" with a Meet link a few minutes ahead. "prepare" that call,
# "source powerpoint" and "send-file" a LibreOffice deck: the scripted model server's model
# writes a slide card and a deck of it, and five idle polls later the deck is settled for the
# call and stored in "nextCall.ready". fake-extension reports a client named "zoom" on the
# camera, the call starts, the offer names the deck, and "show-offer" puts its first slide on
# the PipeWire camera over the synthetic camera (build/default/review/next-call-offer-on-camera.png).
#
# next-call-milestone.sh BIN_DIR SOURCE_DIR REVIEW_DIR. Exit 77 (skipped) without the tools.
set -euo pipefail
bin=$1
top=$2
review=$3

for tool in xdg-open xdg-mime python3 gst-launch-1.0 pw-cli soffice; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: no $tool"; exit 77; }
done
/usr/bin/python3 -c 'import uno' 2>/dev/null || { echo "SKIPPED: no LibreOffice UNO bridge"; exit 77; }
[ "${DOREDIZ_KEYRING:-}" = 1 ] || { echo "SKIPPED: no throw-away keyring"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "SKIPPED: no X display"; exit 77; }
[ -S "$XDG_RUNTIME_DIR/pipewire-0" ] || { echo "SKIPPED: no PipeWire"; exit 77; }
gst-inspect-1.0 pipewiresrc >/dev/null 2>&1 || { echo "SKIPPED: no pipewiresrc"; exit 77; }

work_name=nextcall
. "$(dirname "$0")/milestone-work.sh"
# Within the offer's ten minutes before a start, so the call under way is this one.
google_options=(--event "Pilot review@8")
. "$(dirname "$0")/desktop-stand-ins.sh"
. "$(dirname "$0")/camera-picture.sh"
. "$(dirname "$0")/scripted-host.sh"

# The model: a flat magenta slide card and a deck of it, then a reply.
cat >"$work/script.json" <<'JSON'
[{"responses": [{"type": "function_call", "call_id": "c1", "name": "write_cue",
   "arguments": "{\"id\":\"pilot-1\",\"name\":\"Pilot numbers\",\"x\":240,\"y\":180,\"visible\":false,\"html\":\"<div class=\\\"card\\\" style=\\\"width:480px;height:320px;padding:0;border:none;border-radius:0;box-shadow:none;backdrop-filter:none;background:#ff00ff\\\"><h1 style=\\\"font-size:40px;color:#ff00ff;margin:0\\\">Pilot</h1></div>\"}"},
  {"type": "function_call", "call_id": "c2", "name": "write_deck",
   "arguments": "{\"id\":\"pilot\",\"name\":\"Pilot review deck\",\"slides\":[{\"cues\":[\"pilot-1\"]}]}"}]},
 {"responses": "Built your deck."}]
JSON
scripted_agent "$work/script.json"

# The presentation the user picks, written by LibreOffice Impress.
cat >"$work/decks.json" <<JSON
{"decks": [{"path": "$work/pilot.pptx", "slides": [
  {"title": "Pilot review", "body": ["Signups doubled", "Churn down to 3%"], "notes": "Start with the numbers."}]}]}
JSON
/usr/bin/python3 "$top/tools/decks/make-pptx.py" "$work/decks.json" >"$work/decks.log" 2>&1 ||
  fail "LibreOffice did not write the deck"

# The app's folders; the camera service keeps its own control folder, so the activity the app
# reads is fake-extension's.
export DOREDIZ_RUNTIME_FOLDER="$work/run" DOREDIZ_CONTROL_FOLDER="$work/control"
export DOREDIZ_CONFIG_FOLDER="$work/config" DOREDIZ_WORKSPACE="$work/workspace"
mkdir -p "$DOREDIZ_RUNTIME_FOLDER" "$DOREDIZ_CONTROL_FOLDER" "$DOREDIZ_CONFIG_FOLDER" "$work/camera-control"
chmod 700 "$DOREDIZ_RUNTIME_FOLDER"
printf '{"onboarding.stage":"done"}\n' >"$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json"
"$bin/dorediz-workspace" prepare "$DOREDIZ_WORKSPACE" >/dev/null || fail "the workspace could not be made"
# The overlay host's renderer, which the app's engine starts from beside it.
"$bin/overlay-install" "$DOREDIZ_RUNTIME_FOLDER" >"$work/install.log" 2>&1 || fail "overlay-install failed"

DOREDIZ_CONTROL_FOLDER="$work/camera-control" DOREDIZ_SYNTHETIC_CAMERAS="synthetic:pattern?size=1280x720" \
  "$bin/dorediz-camera" >"$work/camera.log" 2>&1 &
pids+=($!)
await_camera
tap_camera

card() { magenta_card; }
await_card empty 30 || fail "no camera picture without the card"

: >"$work/clients"
"$bin/fake-extension" --clients "$work/clients" --folder "$DOREDIZ_CONTROL_FOLDER" >"$work/extension.log" 2>&1 &
pids+=($!)

signed_in_host --launch
echo "calendar connect home" >&3
await_line "$work/host.out" '^calendar connected [1-9]' || fail "the calendar did not connect"
echo "rows" >&3
await_line "$work/host.out" '^rows end$' || fail "no rows"
grep -q '^row standinevent0 Pilot review prepared none$' "$work/host.out" || fail "no row for \"Pilot review\""

echo "prepare Pilot review" >&3
await_line "$work/host.out" '^prepare open$' || fail "the prepare flow did not open"
echo "source powerpoint" >&3
echo "send-file $work/pilot.pptx" >&3
await_line "$work/host.out" '^guide working Reading your slides$' || fail "the file did not hand over"
await_line "$work/model.out" '"path"' || fail "the message did not reach the model"
await_line "$work/host.out" '^prepared deck:pilot@Pilot review$' 60 || fail "the deck was not settled for the call"
await_line "$work/host.out" '^guide none$' || fail "the guide did not end"
python3 - "$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json" <<'PY' || fail "\"nextCall.ready\" does not hold the deck"
import json, sys, time
for _ in range(100):
    try:
        ready = json.load(open(sys.argv[1])).get("nextCall.ready", [])
        if isinstance(ready, str):
            ready = json.loads(ready)
    except (OSError, ValueError):
        ready = []
    if any(r.get("itemID") == "pilot" and r.get("call", {}).get("title") == "Pilot review" for r in ready):
        sys.exit(0)
    time.sleep(0.1)
sys.exit(1)
PY

# Zoom takes the camera: the call starts and the offer names the deck.
sleep 3600 &
zoom=$!
pids+=("$zoom")
echo "$zoom zoom" >"$work/clients"
await_line "$work/host.out" '^offer Pilot review deck$' 60 || fail "the call start offered no deck"
start=$(date +%s%N)
echo "show-offer" >&3
await_card shown 30 || fail "the offered deck's slide did not reach the camera"
echo "Show to camera picture: $((($(date +%s%N) - start) / 1000000)) ms"
mkdir -p "$review"
save_frame "$work/latest.rgb" "$review/next-call-offer-on-camera.png"

echo quit >&3
exec 3>&-
echo "a deck prepared for \"Pilot review\" went on camera with one click when the call started"
