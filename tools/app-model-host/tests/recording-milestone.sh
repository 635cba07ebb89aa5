#!/usr/bin/env bash
# A call recorded on this computer for an internal account, through the whole app inside
# scripts/with-services (PipeWire, a throw-away keyring, an X server): the real camera service
# over the synthetic camera shares the app's control folder, so a GStreamer consumer run as
# "zoom" makes the camera in use and starts the call. The record folder gets "call.json", the
# camera service's clean video while the app renews its request, the overlay feed from the
# monitor frame, a picture of the canvas once a cue is shown, and both voices (espeak-ng into a
# virtual microphone and into the default sink) as "you.m4a" and "them.m4a". When the consumer
# stops the call ends: "call.json" gains its end and outcome, the listening session moves into
# "audio/1" with its transcript rebuilt, ffprobe reads HEVC and AAC, and "kept" counts one call.
#
# recording-milestone.sh BIN_DIR SOURCE_DIR. Exit 77 (skipped) without the tools.
set -euo pipefail
bin=$1
top=$2

for tool in xdg-open xdg-mime python3 espeak-ng ffmpeg ffprobe gst-launch-1.0 pw-cli pw-play pw-link pw-metadata; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: no $tool"; exit 77; }
done
[ -f /usr/share/pocketsphinx/model/en-us/en-us.lm.bin ] || { echo "SKIPPED: no PocketSphinx model"; exit 77; }
[ "${DOREDIZ_KEYRING:-}" = 1 ] || { echo "SKIPPED: no throw-away keyring"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "SKIPPED: no X display"; exit 77; }
[ -S "$XDG_RUNTIME_DIR/pipewire-0" ] || { echo "SKIPPED: no PipeWire"; exit 77; }
gst-inspect-1.0 pipewiresrc >/dev/null 2>&1 || { echo "SKIPPED: no pipewiresrc"; exit 77; }

work_name=recording
. "$(dirname "$0")/milestone-work.sh"
# A calendar call under way, so the record names it.
google_options=(--event "Weekly sync@-2")
. "$(dirname "$0")/desktop-stand-ins.sh"
. "$(dirname "$0")/camera-picture.sh"
. "$(dirname "$0")/call-voices.sh"

# One control folder for the app and the camera service: the activity the app reads is the
# camera's own, and the calls folder beside it is where both write the record.
export DOREDIZ_RUNTIME_FOLDER="$work/run" DOREDIZ_CONTROL_FOLDER="$work/control"
export DOREDIZ_CONFIG_FOLDER="$work/config" DOREDIZ_WORKSPACE="$work/workspace"
export DOREDIZ_LOG_STDERR=1
mkdir -p "$DOREDIZ_RUNTIME_FOLDER" "$DOREDIZ_CONTROL_FOLDER" "$DOREDIZ_CONFIG_FOLDER"
chmod 700 "$DOREDIZ_RUNTIME_FOLDER"
# An internal build's account that turned recording on; listening on this computer.
cat >"$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json" <<'JSON'
{"telemetry.internal": true, "callRecording.account": "uid-ada", "listen.transcription": "local",
 "listen.duringCalls": true, "onboarding.stage": "done"}
JSON
calls="$work/dorediz-calls"
sessions="$DOREDIZ_CONTROL_FOLDER/sessions"

"$bin/dorediz-workspace" prepare "$DOREDIZ_WORKSPACE" >/dev/null || fail "the workspace could not be made"
echo '<div class="card" style="width:480px;height:320px;background:#ff00ff"></div>' >"$work/agenda.html"
"$bin/dorediz-workspace" write-cue "$DOREDIZ_WORKSPACE" agenda "$work/agenda.html" --name Agenda --x 240 --y 180 \
  --visible >"$work/workspace.log" 2>&1 || fail "the cue could not be written"

# The audio devices: a virtual microphone and a null sink, both the defaults.
test_audio_devices

DOREDIZ_SYNTHETIC_CAMERAS="synthetic:pattern?size=1280x720" "$bin/dorediz-camera" >"$work/camera.log" 2>&1 &
pids+=($!)
await_camera

. "$(dirname "$0")/scripted-host.sh"
signed_in_host --launch
echo "calendar connect home" >&3
await_line "$work/host.out" '^calendar connected [1-9]' || fail "the calendar did not connect"

# Zoom: the app names a consumer by its executable.
mkdir -p "$work/apps"
cp "$(command -v gst-launch-1.0)" "$work/apps/zoom"
"$work/apps/zoom" -q pipewiresrc target-object=dorediz-camera ! videoconvert ! fakesink >"$work/zoom.log" 2>&1 &
zoom=$!
pids+=("$zoom")

record=
record_made() {
  local found
  found=$(ls -d "$calls"/*/ 2>/dev/null | head -n 1)
  [ -n "$found" ] && [ -e "$found/call.json" ] && record=${found%/}
}
await 60 record_made || fail "no record folder with call.json appeared for the call"
echo "the call is recorded in $(basename "$record")"
# The consumer by its executable and Zoom's name, and the calendar call; the camera's version
# needs the user's service manager, which this session has not.
python3 - "$record/call.json" <<'PY' || fail "call.json lacks what the call was: $(cat "$record/call.json")"
import json, sys
about = json.load(open(sys.argv[1]))
print("call.json:", {k: about.get(k) for k in ("app", "appName", "camera")}, "calendar", about.get("calendar", {}).get("title"))
sys.exit(0 if about.get("app", "").endswith("/zoom") and about.get("appName") == "Zoom" and
         about.get("calendar", {}).get("title") == "Weekly sync" else 1)
PY

await 30 test -s "$record/video/clean-1.mov" || fail "the camera service wrote no clean video"
await 30 test -s "$record/video/feed-1.mov" || fail "the overlay feed was not written"
echo "the clean video and the feed are being written"

# A cue shown: its canvas state, and its picture once the overlay has drawn it.
"$bin/dorediz-workspace" set-on-camera "$DOREDIZ_WORKSPACE" agenda on >>"$work/workspace.log" 2>&1 ||
  fail "the cue could not be put on camera"
await 30 test -s "$record/shown/0001.png" || fail "no picture of the canvas"
# The magenta card at the middle of its place (240, 180, 480 x 320) in one of the pictures.
pictures_card() {
  local picture
  for picture in "$record"/shown/*.png; do
    [ -s "$picture" ] || continue
    ffmpeg -hide_banner -nostdin -loglevel error -y -i "$picture" -vf scale=640:360 -f rawvideo -pix_fmt rgba \
      "$work/picture.rgba" 2>/dev/null || continue
    python3 - "$work/picture.rgba" <<'PY' && { echo "$(basename "$picture") shows the card"; return 0; }
import sys
data = open(sys.argv[1], "rb").read()
i = (113 * 640 + 160) * 4
r, g, b, a = data[i:i + 4]
sys.exit(0 if r > 200 and g < 60 and b > 200 and a > 200 else 1)
PY
  done
  return 1
}
await_every 0.5 30 pictures_card || fail "no picture in shown/ has the cue: $(ls "$record/shown")"

# Both voices: the far side into the default sink, "you" into the virtual microphone.
await_line "$work/host.out" '^listening live ' 60 || fail "listening did not start for the call"
session=$(ls -d "$sessions"/*/ | head -n 1)
session=${session%/}
you1="please move on to the budget review now"
them1="the numbers for the third quarter look good"
say_line 0 them "$them1"
say_line 1 you "$you1"
await 20 test -s "$session/you.m4a" || fail "no track of your voice in the session"
await 20 test -s "$session/them.m4a" || fail "no track of the other side in the session"
echo "both voices are being written"

# The consumer stops: the call ends and, once the tracker forgets it, the record is finished.
end_children "$zoom"
finished() {
  python3 - "$record/call.json" <<'PY'
import json, sys
try:
    about = json.load(open(sys.argv[1]))
except (OSError, ValueError):
    sys.exit(1)
sys.exit(0 if all(k in about for k in ("endedAt", "seconds", "real", "lines")) else 1)
PY
}
await 90 finished || fail "call.json was not finished: $(cat "$record/call.json")"
await 30 test -s "$record/audio/1/transcript.jsonl" || fail "the session did not move into the record"
[ ! -e "$session" ] || fail "the session folder stayed where listening wrote it"
python3 - "$record/call.json" <<'PY'
import json, sys
about = json.load(open(sys.argv[1]))
print("finished:", {k: about[k] for k in ("endedAt", "seconds", "real", "lines")})
PY

probe() { ffprobe -v error -show_entries "stream=$2" -of csv=p=0 "$1"; }
for movie in clean-1 feed-1; do
  [ "$(probe "$record/video/$movie.mov" codec_name | head -n 1)" = hevc ] ||
    fail "$movie.mov is not HEVC: $(probe "$record/video/$movie.mov" codec_name)"
done
for track in you them; do
  [ "$(probe "$record/audio/1/$track.m4a" codec_name,sample_rate,channels | head -n 1)" = "aac,48000,1" ] ||
    fail "$track.m4a is not AAC 48 kHz mono: $(probe "$record/audio/1/$track.m4a" codec_name,sample_rate,channels)"
done
echo "ffprobe reads HEVC in both movies and AAC 48 kHz mono in both tracks"

echo "kept" >&3
await_line "$work/host.out" '^kept ' 30 || fail "the kept calls were not counted"
grep -qE '^kept 1 [1-9][0-9]*$' "$work/host.out" || fail "kept does not count one call: $(grep '^kept ' "$work/host.out")"

echo quit >&3
exec 3>&-
echo "a recorded call left its folder with video, feed, pictures and both voices"
