#!/usr/bin/env bash
# A Zoom call heard, followed and put on camera through the whole app, inside
# scripts/with-services (PipeWire, a throw-away keyring, an X server): fake-extension reports
# a client named as Zoom streaming from the camera; the call tracker starts the call and, with
# "listen during calls" on, listening. espeak-ng speaks "you" into a virtual microphone and the
# far side into the default sink; "transcript.jsonl" gets lines of both speakers. The live
# follower, against the live stand-in behind the sign-in stand-in, moves the agenda to "Budget"
# when a line names it, and the PipeWire camera shows the agenda as a rendering of the
# expected page shows it (build/default/review/listened-call*.png). When the client stops the
# call ends, listening stops and the unrecorded session's folder is deleted.
#
# call-milestone.sh BIN_DIR SOURCE_DIR REVIEW_DIR cloud|local. With "cloud" the transcriber is
# the speech stand-in (PocketSphinx behind a WebSocket) reached with the listening credential;
# with "local" the on-device one. Exit 77 (skipped) without the tools.
set -euo pipefail
bin=$1
top=$2
review=$3
engine=$4

for tool in xdg-open xdg-mime python3 espeak-ng ffmpeg gst-launch-1.0 pw-cli pw-play pw-link pw-metadata; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: no $tool"; exit 77; }
done
[ -f /usr/share/pocketsphinx/model/en-us/en-us.lm.bin ] || { echo "SKIPPED: no PocketSphinx model"; exit 77; }
[ "${DOREDIZ_KEYRING:-}" = 1 ] || { echo "SKIPPED: no throw-away keyring"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "SKIPPED: no X display"; exit 77; }
[ -S "$XDG_RUNTIME_DIR/pipewire-0" ] || { echo "SKIPPED: no PipeWire"; exit 77; }
gst-inspect-1.0 pipewiresrc >/dev/null 2>&1 || { echo "SKIPPED: no pipewiresrc"; exit 77; }

work_name=call
. "$(dirname "$0")/milestone-work.sh"

# The live service: the agenda's shape, and the stand-in's rule moves it to the item a line names.
cat >"$work/live.json" <<'JSON'
{"config": {"questions": {"agendaNow": "Which agenda item is being discussed now?",
   "agendaOn": "Is this item being discussed?", "itemState": "Has this item reached {state}?",
   "itemStateRule": "Moves to {state} once someone says so",
   "otherChange": "Does this change the decision summary?"},
  "thresholds": {"agendaPick": 0.9, "agendaSure": 0.9, "state": 0.9, "otherChange": 0.7},
  "speakers": "you: {user}; them: the client"},
 "always": {"shape": {"json": {"cues": [{"id": "agenda", "shape": "agenda",
   "states": ["todo", "active", "done"], "active_state": "active", "done_state": "done",
   "initial_state": "todo"}]}}}}
JSON
signin_options=(--live "$work/live.json")
if [ "$engine" = cloud ]; then
  "$bin/speech-standin" --ca "$work/speech-ca.pem" --recognise >"$work/speech.out" 2>"$work/speech.err" &
  pids+=($!)
  for _ in $(seq 1500); do grep -q '^url ' "$work/speech.out" 2>/dev/null && break; sleep 0.02; done
  speech_url=$(sed -n 's/^url //p' "$work/speech.out")
  [ -n "$speech_url" ] || fail "the speech stand-in did not start"
  signin_options+=(--speech "$speech_url")
fi
. "$(dirname "$0")/desktop-stand-ins.sh"
. "$(dirname "$0")/camera-picture.sh"
. "$(dirname "$0")/call-voices.sh"
if [ "$engine" = cloud ]; then
  cat "$work/speech-ca.pem" >>"$work/cas.pem"
fi

# The app's folders and settings; the camera service keeps its own control folder, so the
# activity the app reads is fake-extension's.
export DOREDIZ_RUNTIME_FOLDER="$work/run" DOREDIZ_CONTROL_FOLDER="$work/control"
export DOREDIZ_CONFIG_FOLDER="$work/config" DOREDIZ_WORKSPACE="$work/workspace"
export DOREDIZ_LOG_STDERR=1
mkdir -p "$DOREDIZ_RUNTIME_FOLDER" "$DOREDIZ_CONTROL_FOLDER" "$DOREDIZ_CONFIG_FOLDER" "$work/camera-control"
chmod 700 "$DOREDIZ_RUNTIME_FOLDER"
printf '{"listen.transcription":"%s","listen.duringCalls":true,"onboarding.stage":"done"}\n' "$engine" \
  >"$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json"
sessions="$DOREDIZ_CONTROL_FOLDER/sessions"

# The agenda on camera: the whole card in the colour of its active item (red, green, blue) with
# the item's name on it.
cat >"$work/agenda.html" <<'HTML'
<div class="card" style="width:480px;height:320px;padding:0;border:none;border-radius:0;box-shadow:none;backdrop-filter:none">
  <div class="row" style="width:480px;height:320px;font:bold 40px sans-serif;color:#ffffff;display:flex;align-items:center;justify-content:center"></div>
  <script>
    const root = document.currentScript.closest('.cue');
    dorediz.onData(root, (data) => {
      const colours = ['#ff0000', '#00ff00', '#0000ff'];
      const items = data.items || [];
      const at = items.findIndex((item) => item.state === 'active');
      const row = root.querySelector('.row');
      row.style.background = at < 0 ? 'transparent' : colours[at];
      row.textContent = at < 0 ? '' : items[at].text;
    });
  </script>
</div>
HTML
agenda_data() {
  local welcome=$1 budget=$2
  printf '{"items": [{"text": "Welcome", "state": "%s"}, {"text": "Budget", "state": "%s"}, {"text": "Hiring plan", "state": "todo"}]}\n' \
    "$welcome" "$budget"
}
agenda_data active todo >"$work/agenda-start.json"
"$bin/dorediz-workspace" prepare "$DOREDIZ_WORKSPACE" >/dev/null || fail "the workspace could not be made"
"$bin/dorediz-workspace" write-cue "$DOREDIZ_WORKSPACE" agenda "$work/agenda.html" --name Agenda --x 240 --y 180 \
  --visible --live "Keep the active item on what is being discussed" --data "$work/agenda-start.json" \
  >"$work/workspace.log" 2>&1 || fail "the agenda could not be written"
"$bin/dorediz-workspace" set-on-camera "$DOREDIZ_WORKSPACE" agenda on >>"$work/workspace.log" 2>&1 ||
  fail "the agenda could not be put on camera"

# The expected page: the same agenda with "Budget" active, drawn by the render check.
mkdir -p "$work/expected"
"$bin/dorediz-workspace" prepare "$work/expected/workspace" >/dev/null
agenda_data done active >"$work/agenda-moved.json"
"$bin/dorediz-workspace" write-cue "$work/expected/workspace" agenda "$work/agenda.html" --name Agenda --x 240 \
  --y 180 --visible --live "Keep the active item on what is being discussed" --data "$work/agenda-moved.json" \
  >>"$work/workspace.log" 2>&1
"$bin/cue-render" "$work/expected/workspace" --out "$work/expected" >"$work/render.log" 2>&1 ||
  fail "the expected page could not be drawn"
ffmpeg -hide_banner -nostdin -loglevel error -y -i "$work/expected/canvas.png" -vf scale=640:360 \
  -f rawvideo -pix_fmt rgba "$work/expected.rgba" || fail "the expected page could not be read"

# The audio devices: a virtual microphone and a null sink, both the defaults.
test_audio_devices

# The camera on the synthetic picture, and a tap keeping its newest frame in latest.rgb.
DOREDIZ_CONTROL_FOLDER="$work/camera-control" DOREDIZ_SYNTHETIC_CAMERAS="synthetic:pattern?size=1280x720" \
  "$bin/dorediz-camera" >"$work/camera.log" 2>&1 &
pids+=($!)
await_camera
tap_camera

# "red", "green", "blue" or "none": the colour the card's inside shows in the newest frame.
card() {
  python3 - "$work/latest.rgb" <<'PY'
import os, sys
if not os.path.exists(sys.argv[1]):
    print("none"); sys.exit()
data = open(sys.argv[1], "rb").read()
def colour(x, y):
    i = (y * 640 + x) * 3
    r, g, b = data[i], data[i + 1], data[i + 2]
    for name, want in (("red", (255, 0, 0)), ("green", (0, 255, 0)), ("blue", (0, 0, 255))):
        if all(abs(a - w) < 40 for a, w in zip((r, g, b), want)):
            return name
    return "none"
# Corners of the card (240, 180, 480, 320) on the 1920 x 1080 canvas, at a third, clear of the text.
seen = {colour(int(x / 3), int(y / 3)) for x, y in ((270, 200), (690, 200), (270, 480), (690, 480))}
print(seen.pop() if len(seen) == 1 else "none")
PY
}

# The camera service as the app sees it, with no client yet.
: >"$work/clients"
"$bin/fake-extension" --clients "$work/clients" --folder "$DOREDIZ_CONTROL_FOLDER" >"$work/extension.log" 2>&1 &
pids+=($!)

mkfifo "$work/host.in"
"$bin/app-model-host" --launch --ca "$work/cas.pem" --google "$google_origin" <"$work/host.in" \
  >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
exec 3>"$work/host.in"
await_line "$work/host.out" '^ready$' || fail "app-model-host did not start"
echo "sign-in google" >&3
await_line "$work/host.out" '^account signedIn uid-ada ' || fail "not signed in"
await_card red 90 || fail "the agenda did not reach the camera (the card shows $(card))"

# Zoom starts streaming: the call starts after the camera has been held a while, and listening with it.
sleep 3600 &
zoom=$!
pids+=("$zoom")
echo "$zoom zoom" >"$work/clients"
await_line "$work/host.out" '^listening live ' || fail "listening did not start for the call"
folder=$(ls -d "$sessions"/*/ | head -n 1)

# The call: the far side first, so the system tap is known to carry the other side.
them1="we should talk about the schedule for next week"
you1="please move on to the budget review now"
them2="the numbers for the third quarter look good"
you2="let us meet again on monday morning"
say_line 0 them "$them1"
say_line 1 you "$you1"
say_line 2 them "$them2"
say_line 3 you "$you2"

await_card green 60 || fail "the agenda did not move to \"Budget\" on camera (the card shows $(card))"
mkdir -p "$review"
shot="$review/listened-call.png"
[ "$engine" = cloud ] || shot="$review/listened-call-$engine.png"
cp "$work/latest.rgb" "$work/shown.rgb"
save_frame "$work/shown.rgb" "$shot"
python3 - "$work/shown.rgb" "$work/expected.rgba" "$work/expected/render.json" <<'PY' || fail "the camera picture differs from the expected page"
import json, sys
frame = open(sys.argv[1], "rb").read()
expected = open(sys.argv[2], "rb").read()
# Inside the card as the render check measured it, the camera shows the expected page.
card = next(m for m in json.load(open(sys.argv[3]))["measurements"] if m["id"] == "agenda")
left, top = card["x"] / 3, card["y"] / 3
right, bottom = left + card["width"] / 3, top + card["height"] / 3
worst, compared = 0, 0
for y in range(int(top) + 2, int(bottom) - 2):
    for x in range(int(left) + 2, int(right) - 2):
        e = (y * 640 + x) * 4
        neighbours = [((y + dy) * 640 + x + dx) * 4 for dy in (-2, 0, 2) for dx in (-2, 0, 2)]
        if any(expected[n:n + 3] != expected[e:e + 3] for n in neighbours):
            continue  # text strokes move by a pixel between scalers
        f = (y * 640 + x) * 3
        compared += 1
        worst = max(worst, max(abs(frame[f + i] - expected[e + i]) for i in range(3)))
print(f"compared {compared} pixels with the expected page, largest difference {worst}")
sys.exit(0 if compared > 2000 and worst <= 48 else 1)
PY

# The last line is final a little after its speech ends: the check is tried until it passes,
# for up to 30 s, and its last answer is printed.
heard() {
  python3 "$(dirname "$0")/heard.py" "$folder/transcript.jsonl" "$you1 $you2" "$them1 $them2"
}
end=$((SECONDS + 30))
until heard >"$work/heard.txt"; do
  ((SECONDS < end)) || { cat "$work/heard.txt"; fail "the transcript misses too much"; }
  sleep 1
done
cat "$work/heard.txt"

# Zoom stops: the call ends, listening stops and the session's folder goes.
: >"$work/clients"
kill -TERM "$zoom" 2>/dev/null || true
lines_before=$(wc -l <"$work/host.out")
for _ in $(seq 600); do
  grep -q '^listening idle$' <(tail -n +"$((lines_before + 1))" "$work/host.out") && break
  sleep 0.1
done
grep -q '^listening idle$' <(tail -n +"$((lines_before + 1))" "$work/host.out") || fail "listening did not stop after the call"
for _ in $(seq 300); do
  [ -z "$(ls -A "$sessions" 2>/dev/null)" ] && break
  sleep 0.1
done
[ -z "$(ls -A "$sessions" 2>/dev/null)" ] || fail "the unrecorded session's folder stayed: $(ls "$sessions")"

echo quit >&3
exec 3>&-
echo "a Zoom call was heard ($engine), its agenda moved on camera, and its folder went after it"
