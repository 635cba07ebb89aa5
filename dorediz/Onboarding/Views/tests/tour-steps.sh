# Sourced by the milestones that take a new user through the tour in the running `dorediz`, after
# app-milestone-start.sh (bin, top, review, work, pids, fail, the stand-ins). Each step is a
# function that starts where the one before it ended and fails the milestone on the way:
#
#   tour_services   before start_app: the synthetic camera, the fake user manager, which runs
#                   the real `dorediz-camera` as the camera unit's process once the app adds it,
#                   a virtual microphone and speakers, and the scripted model's answers
#   tour_setup      the checklist at "Set up": the camera allowed, Dorediz Camera added and its
#                   camera access answered, listening allowed, the call audio heard, "Continue"
#   tour_cues       Return on the agenda pill, the agenda on the preview and the camera; a typed
#                   ask that the scripted model answers with a cue, shown and put away; "Join
#                   the call with Vuda"
#   tour_practice   the practice call with each wait skipped, then "Put it in my call app";
#                   the call-app step with both cues on camera (in the workspace: the next
#                   step's call app reads the picture)
#
# Every step checks the model's own record (the config file, the workspace's cues) and the
# camera's picture, not only the window. Pictures go to REVIEW_DIR/first-run-*.png.

tour_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$top/dorediz/Shell/tests/app-needs.sh"
. "$top/tools/app-model-host/tests/camera-picture.sh"
. "$top/tools/app-model-host/tests/call-voices.sh"

tour_config="$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json"
tour_brand='#c6e64a'
# The flat card the scripted model writes for the typed ask, in a colour the camera's bars do
# not have.
tour_cue_id=three-numbers
tour_cue_colour='#ff8000' tour_cue_rgb="255 128 0"

# config_value KEY: the app's stored value for KEY as JSON ("null" when there is none).
config_value() {
  python3 - "$tour_config" "$1" <<'PY' 2>/dev/null || echo null
import json, sys
print(json.dumps(json.load(open(sys.argv[1])).get(sys.argv[2])))
PY
}
config_is() { [ "$(config_value "$1")" = "$2" ]; }
not_null() { ! config_is "$1" null; }
stage_is() { config_is onboarding.stage "\"$1\""; }

# cue_visible ID: the workspace's record of cue ID says whether it is on camera ("true",
# "false", or "none" without the cue).
cue_visible() {
  python3 - "$DOREDIZ_WORKSPACE/cues/$1/cue.json" <<'PY' 2>/dev/null || echo none
import json, sys
print("true" if json.load(open(sys.argv[1])).get("visible") else "false")
PY
}
cue_is() { [ "$(cue_visible "$1")" = "$2" ]; }

tour_pixels() { python3 "$tour_dir/tour-pixels.py" "$work/window.rgb" "$width" "$height" "$@"; }
# The camera's newest frame (640 x 360), its mean colour in a box.
frame_mean() { python3 "$tour_dir/tour-pixels.py" "$1" 640 360 mean "${@:2}"; }
# colours_apart "R G B" "R G B" LIMIT: whether any channel differs by more than LIMIT.
colours_apart() {
  local a=($1) b=($2)
  for i in 0 1 2; do
    (( ${a[i]} - ${b[i]} > $3 || ${b[i]} - ${a[i]} > $3 )) && return 0
  done
  return 1
}
tour_fail() {
  save_window first-run-failed || true
  for other in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
    echo "$other $(xdotool getwindowname "$other" 2>/dev/null) $(xdotool getwindowgeometry "$other" 2>/dev/null | tr '\n' ' ')"
  done >"$work/windows.log"
  fail "$@"
}

tour_services() {
  [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] || skip "no PipeWire"
  for tool in pw-cli pw-metadata; do command -v "$tool" >/dev/null || skip "no $tool"; done
  gst-inspect-1.0 pipewiresrc >/dev/null 2>&1 || skip "no pipewiresrc"
  export DOREDIZ_SYNTHETIC_CAMERAS="synthetic:pattern?size=1280x720"
  # The app asks this user manager for everything about the camera unit; it starts the unit
  # file's ExecStart, the `dorediz-camera` beside the app, with the app's environment.
  tour_systemctl=${fake_systemctl:-$(cd "$bin/.." && pwd)/tools/fake-systemctl/bin/systemctl}
  [ -x "$tour_systemctl" ] || fail "no fake systemctl at $tour_systemctl"
  export DOREDIZ_SYSTEMCTL="$tour_systemctl" DOREDIZ_FAKE_SYSTEMCTL_STATE="$work/systemctl"
  mkdir -p "$DOREDIZ_FAKE_SYSTEMCTL_STATE"
  tour_unit_file="$XDG_CONFIG_HOME/systemd/user/dorediz-camera.service"
  # The camera unit outlives the app, as it would for call apps: it is stopped when the test ends.
  . "$(dirname "${BASH_SOURCE[0]}")/../../../../scripts/lib/children.sh"
  trap 'DOREDIZ_FAKE_SYSTEMCTL_STATE="$work/systemctl" "$tour_systemctl" --user stop dorediz-camera.service >/dev/null 2>&1 || true
        end_children "${pids[@]}"' EXIT
  test_audio_devices

  # The typed ask's turn: the flat card, then the reply.
  python3 - "$work/script.json" "$tour_cue_id" "$(flat_card "$tour_cue_colour" 480 320)" <<'PY'
import json, sys
path, cue, html = sys.argv[1:4]
card = {"id": cue, "name": "Three numbers", "html": html, "x": 560, "y": 560, "visible": True}
call = {"type": "function_call", "call_id": "c1", "name": "write_cue", "arguments": json.dumps(card)}
json.dump([{"responses": [call]}, {"responses": "Your three numbers are up."}], open(path, "w"))
PY
  # The later stages' answers follow, when their steps are sourced too.
  if declare -F tour_append_interview >/dev/null; then tour_append_interview "$work/script.json"; fi
  scripted_agent "$work/script.json"
}

# The side panel: 480 wide at the window's right edge, its content 24 in.
panel_left() { echo $((width - 480)); }
checklist_rows() { tour_pixels rows $(($(panel_left) + 28)) 50 "$height"; }
row_state() { checklist_rows | awk -v n="$1" 'NR == n { print $3 }'; }
row_is() { grab_window && [ "$(row_state "$1")" = "$2" ]; }
# The app's other windows (the call widget comes while someone streams the camera) float over
# the main window's right side on the small test screen: they are moved aside so that the
# clicks meant for the window reach it.
others_aside() {
  local main other tries
  # A search can come back empty while another client's window goes away: without the main
  # window's id every window of the app, the main one too, would be moved aside.
  for tries in 1 2 3 4 5; do
    main=$(window)
    [ -n "$main" ] && break
    sleep 0.2
  done
  [ -n "$main" ] || return 0
  for other in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
    [ "$other" = "$main" ] || xdotool windowmove "$other" 1270 790 2>/dev/null || true
  done
}

# brand_button N: the Nth brand-coloured button face of the side panel, top first.
brand_button() { tour_pixels buttons "$tour_brand" "$(panel_left)" 50 "$width" "$height" | sed -n "${1}p"; }
# press_brand N: clicks the middle of that face, then takes the pointer off it (a hovered face
# fades, which would hide it from the next look).
press_brand() {
  local face left top right bottom
  others_aside
  grab_window || return 1
  face=$(brand_button "$1")
  [ -n "$face" ] || return 1
  read -r left top right bottom <<<"$face"
  xdotool mousemove --window "$win" $(((left + right) / 2)) $(((top + bottom) / 2)) click 1
  xdotool mousemove --window "$win" 40 $((height - 40))
}
# The panel scrolls: a few wheel steps over it bring its foot into view.
scroll_panel() {
  xdotool mousemove --window "$win" $((width - 240)) $((height / 2)) click --repeat 8 5
  xdotool mousemove --window "$win" 40 $((height - 40))
}
unit_active() { grep -qx 'ActiveState=active' "$DOREDIZ_FAKE_SYSTEMCTL_STATE/dorediz-camera.service.state" 2>/dev/null; }
unit_pid() { sed -n 's/^MainPID=//p' "$DOREDIZ_FAKE_SYSTEMCTL_STATE/dorediz-camera.service.state" 2>/dev/null; }
# camera_snapshot: the newest of a few frames of Dorediz Camera (640 x 360 RGB) in
# $work/latest.rgb. A reader is a client of the camera, which pauses the app's preview, so it
# reads only this long.
camera_snapshot() {
  timeout 20 python3 - "$work" >>"$work/tap.log" 2>&1 <<'PY'
import os, subprocess, sys
work = sys.argv[1]
size = 640 * 360 * 3
gst = subprocess.Popen(["gst-launch-1.0", "-q", "pipewiresrc", "target-object=dorediz-camera", "num-buffers=3", "!",
                        "videoconvert", "!", "videoscale", "!", "video/x-raw,format=RGB,width=640,height=360", "!",
                        "fdsink", "fd=1"], stdout=subprocess.PIPE, stderr=open(os.path.join(work, "gst.log"), "ab"))
last = None
while True:
    frame = gst.stdout.read(size)
    if len(frame) < size:
        break
    last = frame
gst.wait()
if last is None:
    sys.exit(1)
with open(os.path.join(work, "latest.tmp"), "wb") as out:
    out.write(last)
os.replace(os.path.join(work, "latest.tmp"), os.path.join(work, "latest.rgb"))
PY
}

tour_setup() {
  # A new user's stage is stored once it first moves.
  at_setup() { stage_is setup || config_is onboarding.stage null; }
  at_setup || tour_fail "the tour's stage is not setup: $(config_value onboarding.stage)"
  rows_up() { grab_window && [ "$(checklist_rows | wc -l)" -ge 3 ]; }
  await 20 rows_up || tour_fail "the setup checklist shows no rows"
  # The synthetic camera needs nobody's leave: its row is done from the start.
  await 20 row_is 1 done || tour_fail "the camera row is not done with the synthetic camera"
  [ "$(row_state 2)" = todo ] && [ "$(row_state 3)" = todo ] || tour_fail "rows answered before anyone did: $(checklist_rows)"
  [ ! -e "$tour_unit_file" ] || tour_fail "the camera unit exists before it was added"
  save_window first-run-setup-rows
  echo "the checklist shows the camera allowed and two rows to answer"

  # "Add Dorediz Camera": the unit file, the user manager's start, the camera on PipeWire and
  # its own camera access answered.
  await 10 press_brand 1 || tour_fail "no \"Add Dorediz Camera\" button"
  await 20 test -e "$tour_unit_file" || tour_fail "adding the camera wrote no unit file"
  grep -q "^ExecStart=.*$bin/dorediz-camera" "$tour_unit_file" || tour_fail "the unit starts something else: $(grep ExecStart "$tour_unit_file")"
  await 20 unit_active || tour_fail "the user manager did not start the camera unit"
  await_camera
  local camera_pid
  camera_pid=$(unit_pid)
  [ -n "$camera_pid" ] && grep -q dorediz-camera "/proc/$camera_pid/cmdline" 2>/dev/null ||
    tour_fail "the camera unit's process is not dorediz-camera"
  await 60 config_is setup.extensionCameraGranted true || tour_fail "the camera service's access was not answered"
  await 20 row_is 2 done || tour_fail "the Dorediz Camera row did not turn done"
  grep -qx 'enabled' "$DOREDIZ_FAKE_SYSTEMCTL_STATE/dorediz-camera.service.enablement" ||
    tour_fail "the camera unit is not enabled"
  await_every 1 20 camera_snapshot || tour_fail "Dorediz Camera sends no picture"
  save_frame "$work/latest.rgb" "$review/first-run-setup-camera-frame.png"
  save_window first-run-setup-camera
  echo "Dorediz Camera runs as the unit's process (pid $camera_pid) and answered its camera access"

  # "Allow listening": the PipeWire microphone is found, and the call-audio row comes.
  await 10 press_brand 1 || tour_fail "no \"Allow listening\" button"
  await 20 config_is setup.listeningChoice true || tour_fail "listening was not chosen"
  await 20 row_is 3 done || tour_fail "the listening row did not turn done with the test microphone"
  four_rows() { grab_window && [ "$(checklist_rows | wc -l)" -ge 4 ]; }
  await 20 four_rows || tour_fail "the call-audio row did not come"
  echo "listening is on with the PipeWire microphone"

  # "Check call audio": the chime played into the test speakers is heard on their monitor.
  await 10 press_brand 1 || tour_fail "no \"Check call audio\" button"
  await 30 config_is setup.callAudioGranted true || tour_fail "the call audio check did not hear its chime"
  await 20 row_is 4 done || tour_fail "the call-audio row did not turn done"
  save_window first-run-setup-done
  echo "the call audio check heard its chime"

  # "Continue", at the panel's foot once every row is done.
  local face
  continue_up() { grab_window && [ -n "$(brand_button 1)" ]; }
  if ! await 5 continue_up; then
    scroll_panel
    await 10 continue_up || tour_fail "no enabled \"Continue\" button"
  fi
  face=$(brand_button 1)
  await 10 press_brand 1 || tour_fail "the \"Continue\" button went away"
  await 20 stage_is cues || tour_fail "\"Continue\" did not move the tour to its cues step (button at $face)"
  echo "setup is done; the tour is at its cues step"
}

# The agenda at the top right of the picture (the canvas's 1420, 64, 440 wide), as fractions of the
# picture, and the inside of the flat card the script writes at 560, 560 (480 x 320).
agenda_part=(0.76 0.09 0.94 0.25)
cue_part=(0.35 0.58 0.52 0.78)
# part_box LEFT TOP RIGHT BOTTOM FRACTIONS...: the box of those fractions of a picture there.
part_box() {
  awk -v l="$1" -v t="$2" -v r="$3" -v b="$4" -v fl="$5" -v ft="$6" -v fr="$7" -v fb="$8" \
    'BEGIN { w = r - l; h = b - t; printf "%d %d %d %d\n", l + fl * w, t + ft * h, l + fr * w, t + fb * h }'
}
camera_part() { frame_mean "$work/latest.rgb" $(part_box 0 0 640 360 "$@"); }
# The preview on the tour's stage: the synthetic camera's picture, found by its bars.
preview_box() { grab_window && pixels frame 0 50 $(($(panel_left) - 1)) "$height"; }
preview_part() {
  local box
  box=$(preview_box) && [ -n "$box" ] && tour_pixels mean $(part_box $box "$@")
}

tour_cues() {
  window_tools first-run
  await 20 stage_is cues || tour_fail "the tour is not at its cues step"
  # The sample cues leave the camera for the tour.
  await 10 not_null onboarding.cameraStash || tour_fail "the camera was not cleared for the tour"
  # The agenda pill, ringed in brand; Return presses it.
  pill_up() { grab_window && [ -n "$(first_run_pixels find "$tour_brand" "$(panel_left)" 150 "$width" $((height - 120)))" ]; }
  await 20 pill_up || tour_fail "the cues step shows no agenda pill"
  local before after camera_before
  camera_snapshot || tour_fail "Dorediz Camera sends no picture"
  camera_before=$(camera_part "${agenda_part[@]}")
  tour_agenda_clear=$camera_before
  save_frame "$work/latest.rgb" "$review/first-run-cues-frame.png"
  pictured() { [ -n "$(preview_box)" ]; }
  await 20 pictured || tour_fail "the stage shows no picture of the camera"
  before=$(preview_part "${agenda_part[@]}")
  save_window first-run-cues
  xdotool windowactivate --sync "$win" key --clearmodifiers Return
  await 30 config_is onboarding.agendaCue '"practice-agenda"' || tour_fail "Return did not make the agenda"
  await 10 cue_is practice-agenda true || tour_fail "the agenda is not on camera in the workspace"
  agenda_on_preview() { after=$(preview_part "${agenda_part[@]}") && colours_apart "$before" "$after" 12; }
  await_every 0.2 20 agenda_on_preview || tour_fail "the agenda did not reach the preview ($before, then $after)"
  save_window first-run-cues-agenda
  agenda_on_camera() { camera_snapshot && colours_apart "$camera_before" "$(camera_part "${agenda_part[@]}")" 12; }
  await_every 0.2 20 agenda_on_camera || tour_fail "the agenda did not reach the camera's picture ($camera_before)"
  save_frame "$work/latest.rgb" "$review/first-run-cues-agenda-frame.png"
  echo "the staged agenda is on the preview ($before, now $after) and the camera ($camera_before, now $(camera_part "${agenda_part[@]}"))"

  # The typed ask: the composer has the focus once the second card opens. The cue shows for
  # a moment only, so the camera is read without a break meanwhile (which pauses the preview).
  sleep 2
  rm -f "$work/latest.rgb"
  tap_camera
  local tap=${pids[-1]}
  xdotool windowactivate --sync "$win" type --delay 40 "Three numbers, side by side"
  xdotool key --clearmodifiers Return
  await 30 line_in "$work/model.out" 'Three numbers, side by side' || tour_fail "the typed ask did not reach the model"
  await 30 config_is onboarding.staticCue "\"$tour_cue_id\"" || tour_fail "the model's cue was not taken as the ask's"
  cue_shown() { ! colours_apart "$1" "$tour_cue_rgb" 40; }
  cue_on_camera() { [ -s "$work/latest.rgb" ] && cue_shown "$(camera_part "${cue_part[@]}")"; }
  await_every 0.1 10 cue_on_camera || tour_fail "the asked cue did not show on camera"
  save_frame "$work/latest.rgb" "$review/first-run-cues-own-frame.png"
  save_window first-run-cues-own
  echo "the typed ask came back as a cue on camera"
  # A few seconds later it is put away for the call; the agenda stays.
  await 30 cue_is "$tour_cue_id" false || tour_fail "the asked cue was not put away"
  cue_off_camera() { ! cue_on_camera; }
  await_every 0.1 20 cue_off_camera || tour_fail "the asked cue stayed on camera"
  kill -TERM "$tap" 2>/dev/null || true
  cue_is practice-agenda true || tour_fail "the agenda left the camera with the asked cue"
  echo "the asked cue is put away; the agenda stays"

  # "Join the call with Vuda": the one brand face left, at the panel's foot.
  join_up() { grab_window && [ -n "$(brand_button 1)" ]; }
  await 20 join_up || tour_fail "no enabled \"Join the call with Vuda\""
  save_window first-run-cues-ready
  await 10 press_brand 1 || tour_fail "the join button went away"
  await 20 stage_is practice || tour_fail "joining did not move the tour to the practice call"
  echo "the tour is at the practice call"
}

tour_practice() {
  await 20 stage_is practice || tour_fail "the tour is not at the practice call"
  # The coach panel: its 3-px brand strip across the window, below the tour's header.
  shows_coach() {
    grab_window && first_run_pixels runs 4 "$tour_brand" | awk '$1 > 80 && $2 - $1 <= 4 { found = 1 } END { exit !found }'
  }
  await 30 shows_coach || tour_fail "the practice call did not show in the window"
  save_window first-run-practice
  local header_top tries=0 end
  header_top=$(first_run_pixels runs 4 '#222226' | awk 'NR == 1 { print $1 }')
  [ -n "$header_top" ] || tour_fail "no tour header above the practice call"
  # Skip on each wait, then "Put it in my call app": both right-aligned 24 px in and centred in
  # the coach panel, whose top is its brand strip (or its brand fill while the coach waits).
  coach_top() { first_run_pixels runs 4 "$tour_brand" | awk -v h="$header_top" '!done && $1 > h + 50 { print $1; done = 1 }'; }
  end=$((SECONDS + 180))
  while ((SECONDS < end)) && ! stage_is call_app; do
    others_aside
    if grab_window; then
      local top_
      top_=$(coach_top)
      if [ -n "$top_" ]; then
        # A docked widget that reaches into the panel puts the button before its 384-px column
        # (and 8 px more): that place first, then the panel's own right edge.
        xdotool mousemove --window "$win" $((width - 384 - 8 - 56)) $(((top_ + height) / 2)) click 1
        sleep 0.3
        stage_is call_app ||
          xdotool mousemove --window "$win" $((width - 56)) $(((top_ + height) / 2)) click 1
      fi
      tries=$((tries + 1))
      ((tries % 4)) || first_run_pixels save "$review/first-run-practice-$((tries / 4)).png"
    fi
    sleep 1.5
  done
  stage_is call_app || tour_fail "the practice call did not end in the call-app step"
  no_coach() { ! shows_coach; }
  await 20 no_coach || tour_fail "the practice call stayed in the window after the tour moved on"
  save_window first-run-call-app
  # The practice call left both cues on camera for the call-app step to show. The picture is
  # read by the call app of the next step: any reader of the camera now would count as one.
  cue_is practice-agenda true && cue_is "$tour_cue_id" true || tour_fail "the practice cues are not on camera after the call"
  echo "the practice call ran to \"Put it in my call app\"; the tour is at the call-app step"
}
