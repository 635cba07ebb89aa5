#!/usr/bin/env bash
# A call heard and transcribed through the application model, inside scripts/with-services:
# app-model-host listens (the menu entry) to a recorded call, both sides spoken by espeak-ng,
# with the on-device transcriber; "transcript.jsonl" gets the lines of both speakers, a stop
# deletes the unrecorded session's folder, and a host killed during a run leaves a folder that
# the next launch sweeps.
#
# listening-milestone.sh BIN_DIR SOURCE_DIR. Exit 77 (skipped) without the speech tools or the
# PocketSphinx model.
set -euo pipefail
bin=$1

for tool in espeak-ng ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: no $tool"; exit 77; }
done
[ -f /usr/share/pocketsphinx/model/en-us/en-us.lm.bin ] || { echo "SKIPPED: no PocketSphinx model"; exit 77; }

work=$(mktemp -d "${XDG_RUNTIME_DIR:-/tmp}/listening.XXXXXX")
pids=()
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/children.sh"
trap 'end_children "${pids[@]}"; rm -rf "$work"' EXIT

fail() {
  echo "FAILED: $*"
  for log in "$work"/*.out "$work"/*.err; do
    [ -e "$log" ] && { echo "--- $log"; tail -n 60 "$log"; }
  done
  exit 1
}
. "$(dirname "$0")/waits.sh"

# The host's folders and settings in the scratch place; the on-device engine is chosen.
export DOREDIZ_CONTROL_FOLDER="$work/control" DOREDIZ_CONFIG_FOLDER="$work/config"
export DOREDIZ_LOG_STDERR=1
mkdir -p "$DOREDIZ_CONFIG_FOLDER"
printf '{"listen.transcription":"local","listen.duringCalls":true}\n' >"$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json"
sessions="$DOREDIZ_CONTROL_FOLDER/sessions"

# The call: the user on the left channel, the far side on the right, taking turns.
you1="please move on to the budget review now"
them1="we should talk about the schedule for next week"
you2="let us meet again on monday morning"
them2="the numbers for the third quarter look good"
n=0
for line in "$you1" "$them1" "$you2" "$them2"; do
  espeak-ng -v en-us+klatt6 -a 20 -p 60 -s 150 -g 8 -w "$work/line$n.wav" "$line"
  n=$((n + 1))
done
ffmpeg -hide_banner -nostdin -loglevel error -y -i "$work/line0.wav" -i "$work/line1.wav" -i "$work/line2.wav" -i "$work/line3.wav" \
  -filter_complex "[0]aresample=16000,adelay=500:all=1[y1];[2]aresample=16000,adelay=9000:all=1[y2];\
[y1][y2]amix=inputs=2:normalize=0,apad=whole_dur=19[left];\
[1]aresample=16000,adelay=4500:all=1[t1];[3]aresample=16000,adelay=13000:all=1[t2];\
[t1][t2]amix=inputs=2:normalize=0,apad=whole_dur=19[right];\
[left][right]join=inputs=2:channel_layout=stereo[call]" -map "[call]" -t 19 -c:a pcm_s16le "$work/call.wav" ||
  fail "the call could not be made"

start_host() {
  rm -f "$work/host.in"
  mkfifo "$work/host.in"
  "$bin/app-model-host" --replay "$work/call.wav" <"$work/host.in" >"$work/host.out" 2>"$work/host.err" &
  host=$!
  pids+=("$host")
  exec 3>"$work/host.in"
  await_line "$work/host.out" '^ready$' || fail "app-model-host did not start"
}

# 1. The whole call heard, then stopped.
start_host
echo "listen start" >&3
await_line "$work/host.out" '^listening live ' || fail "listening did not start"
folder=$(ls -d "$sessions"/*/ | head -n 1)
[ -f "$folder/audio.pcm" ] || fail "no session audio in $folder"
sleep 22
python3 "$(dirname "$0")/heard.py" "$folder/transcript.jsonl" "$you1 $you2" "$them1 $them2" ||
  fail "the transcript misses too much"
echo "listen stop" >&3
await_line "$work/host.out" '^listening idle$' || fail "listening did not stop"
await_empty "$sessions" || fail "the unrecorded session's folder stayed: $(ls "$sessions")"
echo "quit" >&3
wait "$host" || fail "the host did not quit cleanly"

# 2. A host killed during a run leaves its folder; the next launch sweeps it.
: >"$work/host.out"
start_host
echo "listen start" >&3
await_line "$work/host.out" '^listening live ' || fail "listening did not start again"
kill -KILL "$host"
wait "$host" 2>/dev/null || true
exec 3>&-
[ -n "$(ls -A "$sessions")" ] || fail "the killed run left no folder"
: >"$work/host.out"
start_host
await_empty "$sessions" || fail "the launch did not sweep the leftover folder"
grep -q 'Listening: removed 1 leftover session(s), 0 could not be' "$work/host.err" || fail "the sweep was not logged"
echo "quit" >&3
wait "$host" || true
echo "PASSED"
