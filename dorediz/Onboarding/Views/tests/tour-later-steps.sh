# Sourced by the milestones that take the `dorediz` program through the tour's later stages,
# after app-milestone-start.sh (bin, top, work, review, fail, the stand-ins) and before
# start_app; the stages need the app started, its window helpers and the real dorediz-camera on
# the synthetic camera. The scripted model server must play tour_interview_script's answers
# once the earlier stages' are used up (tour_append_interview SCRIPT adds them to a script).
#
#   tour_analytics_standin   the analytics stand-in behind the backend table (before start_app)
#   tour_call_app            the call-app step: the Zoom tile, a consumer named "zoom" on the
#                            camera ticks the step, "Continue" leads to the next call
#   tour_next_call           the next-call stage: "Something else, for any call", the
#                            interview's "Where things stand", one typed answer, the scripted
#                            card, "That’s enough"; the tour ends on Studio in the shell
#   tour_final_checks STAGE...   what the analytics stand-in holds for those stages passed
#
# With tour_practice_colour set (#rrggbb) the practice agenda on camera is a flat card of that
# colour, and the camera's picture must show it until "Continue" and lose it after.
# Pictures go to REVIEW_DIR/first-run-*.png.

# The config and picture readers are the earlier steps' (tour-steps.sh).
. "$(dirname "${BASH_SOURCE[0]}")/tour-steps.sh"

tour_failed() {
  save_window "first-run-$1-failed" || true
  [ ! -s "$work/zoom.rgb" ] || save_frame "$work/zoom.rgb" "$review/first-run-$1-camera-failed.png" || true
  shift
  fail "$@"
}

# The card the scripted model writes for the interview's answer, and the script: the card, the
# next question, and a plain reply once the person has had enough.
tour_card_id=tour-numbers
tour_answer="Signups doubled since May"
tour_interview_script() {
  cat <<'JSON'
[{"responses": [{"type": "function_call", "call_id": "c1", "name": "write_cue",
   "arguments": "{\"id\":\"tour-numbers\",\"name\":\"Where things stand\",\"x\":240,\"y\":180,\"visible\":false,\"html\":\"<div class=\\\"card\\\" style=\\\"width:480px;height:320px;padding:0;border:none;border-radius:0;box-shadow:none;backdrop-filter:none;background:#00ffff\\\"></div>\"}"}]},
 {"responses": [{"type": "function_call", "call_id": "q1", "name": "ask_user",
   "arguments": "{\"question\":\"Which number matters most?\"}"}]},
 {"responses": "Done."}]
JSON
}

# tour_append_interview SCRIPT: the interview's answers after those already in SCRIPT (rewritten
# under a temporary name).
tour_append_interview() {
  tour_interview_script >"$work/interview-script.json"
  python3 - "$1" "$work/interview-script.json" <<'PY'
import json, os, sys
path, more = sys.argv[1], sys.argv[2]
script = json.load(open(path)) + json.load(open(more))
open(path + ".tmp", "w").write(json.dumps(script))
os.replace(path + ".tmp", path)
PY
}

tour_analytics_standin() {
  "$bin/analytics-standin" --ca "$work/analytics-ca.pem" >"$work/analytics.out" 2>"$work/analytics.err" &
  pids+=($!)
  await_line "$work/analytics.out" '^ca ' 30 || fail "the analytics stand-in did not start"
  backend_entry analyticsHost "$(sed -n 's/^origin //p' "$work/analytics.out")"
  cat "$work/analytics-ca.pem" >>"$work/cas.pem"
  export DOREDIZ_ANALYTICS_TOKEN=dzk_standin0token0standin0token0standin0token000
}

# --- The call-app step.

# The side panel is the window's right 480 px, its content 24 in; the stage is left of it.
side_left() { echo $((width - 480 + 24)); }
# The stage's placeholder card: a bar-coloured run at least 100 high down the stage's middle.
stage_card_shows() {
  grab_window && [ -n "$(tour_pixels boxes $(((width - 481) / 2)) 50 100)" ]
}
stage_shows_picture() { grab_window && [ -z "$(tour_pixels boxes $(((width - 481) / 2)) 50 100)" ]; }
# "TOP BOTTOM" of the first call-app tile (Zoom's), the first card of the panel's column.
zoom_tile() { grab_window && tour_pixels boxes $(($(side_left) + 6)) 50 30 | awk '$2 - $1 <= 80 { print; exit }'; }
# The brand button in the panel's foot ("Continue"): "TOP BOTTOM" of what shows of it (the
# floating call widget, up while a call has the camera, may stand over its lower part).
continue_button() {
  grab_window && first_run_pixels runs $((width - 240)) '#c6e64a' |
    awk -v h="$height" '$1 > h / 2 && $2 - $1 >= 12 { print; exit }'
}
has_continue() { [ -n "$(continue_button)" ]; }

# The consumer Zoom stands in for: a copy of gst-launch-1.0 named zoom (the app names a
# consumer by its executable) reading the camera; its newest frame, 640 × 360 RGB, is kept in
# $work/zoom.rgb.
start_zoom() {
  mkdir -p "$work/apps"
  cp "$(command -v gst-launch-1.0)" "$work/apps/zoom"
  mkfifo "$work/zoom.fifo"
  # The script comes as an argument: standard input is the heredoc's.
  python3 -c '
import os, sys
work, size = sys.argv[1], 640 * 360 * 3
frames = open(os.path.join(work, "zoom.fifo"), "rb", buffering=0)
buffer = b""
while True:
    chunk = frames.read(size - len(buffer))
    if not chunk:
        break
    buffer += chunk
    if len(buffer) == size:
        with open(os.path.join(work, "zoom.tmp"), "wb") as out:
            out.write(buffer)
        os.replace(os.path.join(work, "zoom.tmp"), os.path.join(work, "zoom.rgb"))
        buffer = b""
' "$work" >"$work/zoom-keeper.log" 2>&1 &
  pids+=($!)
  "$work/apps/zoom" -q pipewiresrc target-object=dorediz-camera ! videorate ! video/x-raw,framerate=5/1 ! \
    videoconvert ! videoscale ! video/x-raw,format=RGB,width=640,height=360 ! fdsink fd=1 \
    >"$work/zoom.fifo" 2>"$work/zoom.log" &
  zoom=$!
  pids+=("$zoom")
}
stop_zoom() {
  end_children "$zoom"
}
zoom_frame() { python3 "$tour_dir/tour-pixels.py" "$work/zoom.rgb" 640 360 "$@"; }
zoom_has_frame() { [ -s "$work/zoom.rgb" ] && [ "$(zoom_frame flat)" = no ]; }
practice_card_share() { zoom_frame share "$tour_practice_colour"; }
practice_card_on() { awk -v s="$(practice_card_share)" 'BEGIN { exit !(s > 0.03) }'; }
practice_card_off() { awk -v s="$(practice_card_share)" 'BEGIN { exit !(s < 0.005) }'; }

tour_call_app() {
  local tile upper lower
  await 60 stage_is call_app || tour_failed call-app "the tour is not at the call-app step"
  await 30 has_window || fail "the app showed no window"
  await 30 zoom_tile >/dev/null || tour_failed call-app "the call-app step shows no tiles"
  await 30 stage_shows_picture || tour_failed call-app "the stage does not show the camera's picture"
  # A camera reader seen earlier in the tour already counts as the picked call app.
  local picked
  picked=$(config_value gettingStarted.callApp)
  if [ -z "$picked" ] || [ "$picked" = null ]; then
    has_continue && tour_failed call-app "\"Continue\" shows before a call app has the camera"
  fi
  save_window first-run-call-app

  tile=$(zoom_tile)
  read -r upper lower <<<"$tile"
  click $(($(side_left) + 80)) $(((upper + lower) / 2))
  await 20 eval '[ "$(config_value onboarding.callApp)" = "\"zoom\"" ]' ||
    tour_failed call-app "the Zoom tile did not pick Zoom"
  echo "the Zoom tile picks Zoom"

  start_zoom
  await 30 zoom_has_frame || tour_failed call-app "zoom got no picture from Dorediz Camera"
  await 30 eval '[ "$(config_value gettingStarted.lastCallAppName)" = "\"Zoom\"" ]' ||
    tour_failed call-app "the app did not see Zoom on the camera"
  await 20 eval 'config_value gettingStarted.steps | grep -q "\"call_app\""' ||
    tour_failed call-app "the call-app step did not tick"
  await 20 stage_card_shows || tour_failed call-app "the stage shows no \"Zoom has your camera\" card"
  await 20 has_continue || tour_failed call-app "no \"Continue\" once Zoom has the camera"
  if [ -n "${tour_practice_colour:-}" ]; then
    await 20 practice_card_on || tour_failed call-app "the practice cue is not on the camera at the call-app step"
  fi
  save_window first-run-call-app-ticked
  save_frame "$work/zoom.rgb" "$review/first-run-call-app-camera.png"
  echo "Zoom is using Dorediz Camera: the step ticks and the stage card says so"

  read -r upper lower < <(continue_button)
  click $((width - 240)) $(((upper + lower) / 2))
  await 20 stage_is next_call || tour_failed call-app "\"Continue\" did not lead to the next call"
  if [ -n "${tour_practice_colour:-}" ]; then
    await 20 practice_card_off || tour_failed next-call "the practice cue stayed on the camera after the call-app step"
    echo "the practice cue left the camera with the call-app step"
  fi
  save_frame "$work/zoom.rgb" "$review/first-run-next-call-camera.png"
  # Zoom's settings closed: the camera is the app's own again.
  stop_zoom
  echo "\"Continue\" leads to the next-call stage"
}

# --- The next-call stage.

# The flow's column is the window's right 528 px, its rows 24 in, on the window colour.
column_left() { echo $((width - 528 + 24)); }
column_boxes() { grab_window && tour_pixels boxes $(($(column_left) + 6)) 50 "${1:-30}"; }
box_count() { column_boxes | wc -l; }
# Waits until the column's cards differ from BEFORE and number at least COUNT.
await_boxes_change() {
  local before=$1 least=$2
  changed() {
    local now
    now=$(column_boxes) || return 1
    [ "$now" != "$before" ] && [ "$(wc -l <<<"$now")" -ge "$least" ]
  }
  await 20 changed
}
# The links under the answer box (the last card, at least 70 high; the answer being read is a
# lower one), "I don’t know yet" then "That’s enough": "LEFT RIGHT" each.
answer_box_bottom() { column_boxes | tail -n 1 | awk '$2 - $1 >= 70 { print $2 }'; }
interview_links() {
  local last
  last=$(answer_box_bottom)
  [ -n "$last" ] || return 1
  tour_pixels marks "$(column_left)" $(($(column_left) + 480)) $((last + 12)) $((last + 48)) '#1c1c1f'
}
# The scripted card (flat cyan, the synthetic camera's bars are darker) in the stage's preview
# left of the column: at least a 40 × 20 patch.
card_in_preview() {
  local found
  grab_window || return 1
  read -r -a found < <(first_run_pixels find '#00ffff' 0 50 $((width - 529)) "$height") || return 1
  ((found[2] - found[0] >= 40 && found[3] - found[1] >= 20))
}
has_enough_link() { grab_window && [ "$(interview_links | wc -l)" -ge 2 ]; }
requests() { grep -c '' "$work/model.out" 2>/dev/null || echo 0; }

tour_next_call() {
  local boxes upper lower last left right
  await 30 stage_is next_call || tour_failed next-call "the tour is not at the next-call stage"
  # The call page: "Type in a call", "My next team update", and the plain link under them.
  await 30 eval '[ "$(box_count)" -ge 2 ]' || tour_failed next-call "the next-call stage shows no call choice"
  # With a calendar its calls come first: the column is scrolled to its foot, where the link is.
  xdotool mousemove --window "$win" $(($(column_left) + 200)) $((height / 2)) click 5 click 5 click 5 click 5 click 5 click 5
  sleep 0.5
  save_window first-run-next-call
  boxes=$(column_boxes)
  last=$(tail -n 1 <<<"$boxes" | awk '{ print $2 }')
  click $(($(column_left) + 60)) $((last + 16 + 8))
  await_boxes_change "$boxes" 4 || tour_failed next-call "\"Something else, for any call\" did not lead to the sources"
  save_window first-run-next-call-sources
  echo "\"Something else, for any call\" leads to the sources"

  # The first source is the interview.
  boxes=$(column_boxes)
  read -r upper lower <<<"$(head -n 1 <<<"$boxes")"
  click $(($(column_left) + 200)) $(((upper + lower) / 2))
  await_boxes_change "$boxes" 3 || tour_failed next-call "the interview did not open"
  sleep 0.5
  save_window first-run-next-call-interview
  # Its first goal, "Where things stand".
  boxes=$(column_boxes)
  read -r upper lower <<<"$(head -n 1 <<<"$boxes")"
  click $(($(column_left) + 200)) $(((upper + lower) / 2))
  await_boxes_change "$boxes" 1 || tour_failed next-call "\"Where things stand\" did not start the interview"
  sleep 0.5
  echo "the interview asks about where things stand"

  # One typed answer, sent with Return from the answer box, which has the focus.
  local sent
  sent=$(requests)
  xdotool windowactivate --sync "$(window)" 2>/dev/null || true
  xdotool type --delay 30 "$tour_answer"
  xdotool key Return
  await 20 eval 'tail -n +$((sent + 1)) "$work/model.out" | grep -qF "$tour_answer"' ||
    tour_failed next-call "the typed answer did not reach the model"
  echo "the typed answer went to the model"
  await 60 has_enough_link || tour_failed next-call "no \"That’s enough\" once the card was made"
  await 20 card_in_preview || tour_failed next-call "the interview's card does not show in the preview"
  save_window first-run-next-call-card
  await 20 eval 'config_value nextCall.ready | grep -qF "\"$tour_card_id\""' ||
    tour_failed next-call "the interview's card is not kept ready for the call"
  echo "the scripted card is made and kept ready"

  read -r left right < <(interview_links | sed -n 2p)
  last=$(answer_box_bottom)
  sent=$(requests)
  local ready
  ready=$(config_value nextCall.ready)
  click $(((left + right) / 2)) $((last + 24 + 8))
  await 20 eval 'tail -n +$((sent + 1)) "$work/model.out" | grep -qF "That’s enough"' ||
    tour_failed next-call "\"That’s enough\" did not reach the model"
  await 60 stage_is done || tour_failed next-call "the tour did not end after \"That’s enough\""
  await 30 shows_shell || tour_failed studio "the tour did not end in the shell"
  # Settled once the finished turn has gone quiet: the material is kept ready anew.
  await 30 eval '[ "$(config_value nextCall.ready)" != "$ready" ]' ||
    tour_failed studio "the material was not settled after \"That’s enough\""
  config_value nextCall.ready | grep -qF "\"$tour_card_id\"" || fail "the settled material lost its card"
  save_window first-run-studio
  echo "\"That’s enough\" settles the material and the tour ends on Studio in the shell"

  local entry="$XDG_CONFIG_HOME/autostart/com.revudizer.dorediz.desktop"
  await 10 test -s "$entry" || fail "no autostart entry at $entry"
  grep -q '^Exec=.*dorediz' "$entry" || fail "the autostart entry does not start dorediz: $(cat "$entry")"
  echo "the autostart entry opens dorediz at login"
}

# --- The events.

# tour_final_checks STAGE...: with the stages passed ("setup", "cues", "practice", "call_app",
# "next_call"), the analytics stand-in holds "app_launched", one "onboarding_step_started" and
# one "onboarding_step" for each, "onboarding_completed" once and, after the setup stage, the
# camera service's activation requested and approved, its camera access and the call audio's
# grant, and after the next call its material made from the interview.
# The app sends its batches as it quits; this waits a minute for them.
tour_final_checks() {
  local origin
  origin=$(sed -n 's/^origin //p' "$work/analytics.out")
  python3 - "$origin" "$work/analytics-ca.pem" "$@" <<'PY' || fail "the analytics stand-in does not hold the tour's events"
import json, ssl, sys, time, urllib.request
origin, ca, stages = sys.argv[1], sys.argv[2], sys.argv[3:]
context = ssl.create_default_context(cafile=ca)

def problems(events):
    def named(name, **props):
        return [e for e in events if e.get("event") == name and
                all(e.get("properties", {}).get(k) == v for k, v in props.items())]
    found = []
    def exactly(count, name, **props):
        got = len(named(name, **props))
        if got != count:
            found.append("%d %s %s, not %d" % (got, name, props or "", count))
    if not named("app_launched"):
        found.append("no app_launched")
    for stage in stages:
        exactly(1, "onboarding_step_started", step=stage)
        exactly(1, "onboarding_step", step=stage)
    exactly(1, "onboarding_completed")
    if "setup" in stages:
        for result in ("requested", "approved"):
            if not named("extension_activation", result=result):
                found.append("no extension_activation " + result)
        if not named("extension_camera_access"):
            found.append("no extension_camera_access")
        # Linux asks nobody for the microphone: with a PipeWire source it reads granted before
        # "Allow listening", which then asks nothing and sends no grant of its own.
        if not named("permission_granted", kind="call_audio"):
            found.append("no permission_granted for call_audio")
    if "next_call" in stages and not named("next_call_made", outcome="made", source="interview"):
        found.append("no next_call_made from the interview")
    return found

end = time.time() + 60
while True:
    with urllib.request.urlopen(origin + "/__events", context=context) as answer:
        events = json.load(answer)["events"]
    found = problems(events)
    if not found or time.time() > end:
        break
    time.sleep(1)
for line in found:
    print("analytics:", line)
print("events:", ", ".join(sorted({e.get("event", "") for e in events})))
sys.exit(1 if found else 0)
PY
  echo "the analytics stand-in holds the tour's events for: $*"
}
