#!/usr/bin/env bash
# A new user's first day from the README's one command, on a desktop with nothing set up for
# the app: inside scripts/with-services (PipeWire, WirePlumber, a throw-away keyring, Xvfb with
# openbox) with no user service manager and no camera, the only thing the test adds is what a
# desktop has: a browser that follows links (signin-browser, the desktop's http and https
# handler) and the desktop's microphone and speakers. `scripts/run` on empty folders starts the
# app against the local backend; the sign-in screen's "Continue with Google" signs in through
# the browser; the tour's every step passes (the camera row answered by the test pattern,
# Dorediz Camera run by the app itself); the words typed under "Something of yours" come back
# from the local agent as a card on the PipeWire camera; Ctrl+Q ends the app and its stand-ins;
# a second `scripts/run` finds the person signed in and the card still in the workspace and the
# cue library. A picture of each step goes to REVIEW_DIR/first-day-local/.
#
# first-day-local-milestone.sh SOURCE_DIR BUILD_DIR REVIEW_DIR. Exit 77 (skipped) without the tools.
set -euo pipefail
top=$1
build=$2
review=$3/first-day-local
bin=$build/bin

. "$top/dorediz/Shell/tests/app-needs.sh"
needs secret-tool pw-play pw-link pw-metadata
[ -z "$(ls /dev/video* 2>/dev/null)" ] || skip "this machine has a camera"

# Nothing of a test's own set-up reaches the app: what it finds is the desktop's.
for name in $(compgen -e | grep '^DOREDIZ_' || true); do
  [ "$name" = DOREDIZ_SERVICES ] || [ "$name" = DOREDIZ_KEYRING ] || unset "$name"
done
work_name=first-day-local
. "$top/tools/app-model-host/tests/milestone-work.sh"
. "$top/tools/app-model-host/tests/waits.sh"
mkdir -p "$review"
rm -rf "$review"/*.png "$review/logs"
# A failure keeps the logs of the app, the browser and the stand-ins beside the pictures.
eval "$(declare -f fail | sed '1s/fail/milestone_fail/')"
fail() {
  mkdir -p "$review/logs"
  cp "$work"/*.out "$work"/*.err "$work"/*.log "$XDG_RUNTIME_DIR"/dorediz-local-backend/*.{out,log} "$review/logs/" 2>/dev/null || true
  milestone_fail "$@"
}

# Where the app keeps its things by default (for the test's own readers, not exported).
DOREDIZ_CONFIG_FOLDER="$XDG_CONFIG_HOME/dorediz"
DOREDIZ_WORKSPACE="$XDG_DATA_HOME/dorediz/workspace"
local_backend="$XDG_DATA_HOME/dorediz/local-backend"
stand_ins="$XDG_RUNTIME_DIR/dorediz-local-backend/stand-ins.json"
[ ! -e "$DOREDIZ_CONFIG_FOLDER" ] && [ ! -e "$DOREDIZ_WORKSPACE" ] && [ ! -e "$local_backend" ] ||
  fail "the folders are not empty"
. "$top/dorediz/Onboarding/Views/tests/tour-later-steps.sh"
. "$top/tools/app-model-host/tests/camera-picture.sh"
. "$top/tools/app-model-host/tests/call-voices.sh"
. "$top/dorediz/Shell/tests/app-window.sh"
window_tools first-day-local
shot() { save_window "$1" || fail "no picture of the window for $1"; }
# changed_share BEFORE AFTER LEFT TOP RIGHT BOTTOM: the share of the pixels in that box (fractions
# of the picture) of two camera frames (640 x 360 RGB) that differ by more than 60 in a channel.
# The test pattern is still there: only its square and frame counter move, clear of the boxes.
changed_share() {
  python3 - "$@" <<'PY'
import sys
a, b = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
l, t, r, bo = (float(v) for v in sys.argv[3:7])
xs, ys = range(int(l * 640), int(r * 640)), range(int(t * 360), int(bo * 360))
changed = sum(1 for y in ys for x in xs
              if max(abs(a[(y * 640 + x) * 3 + c] - b[(y * 640 + x) * 3 + c]) for c in range(3)) > 60)
print("%.3f" % (changed / (len(xs) * len(ys))))
PY
}
card_shows() { [ -s "$work/latest.rgb" ] && awk -v s="$(changed_share "$1" "$work/latest.rgb" "${@:2}")" 'BEGIN { exit !(s > 0.05) }'; }

# The desktop: a browser for web links, a microphone and speakers.
applications="$XDG_DATA_HOME/applications"
mkdir -p "$applications"
cat >"$applications/test-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Test browser
Exec=$bin/signin-browser --via xdg-open %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
EOF
xdg-mime default test-browser.desktop x-scheme-handler/http
xdg-mime default test-browser.desktop x-scheme-handler/https
test_audio_devices

# run_app N: `scripts/run` as the README has it (the test's build, so it builds nothing).
run_app() {
  "$top/scripts/run" --build "$build" >"$work/run-$1.out" 2>"$work/run-$1.err" &
  runner=$!
  pids+=("$runner")
  app=""
  app_started() {
    app=$(pgrep -P "$runner" -x dorediz 2>/dev/null | head -n 1) || true
    [ -n "$app" ]
  }
  await 120 app_started || fail "scripts/run started no dorediz"
  await 60 has_window || fail "the app showed no window"
}
# quit_app N: Ctrl+Q ends the app, scripts/run and every stand-in it started.
quit_app() {
  local stand_in_pids
  stand_in_pids=$(python3 -c 'import json, sys; print(" ".join(f"{n}:{p}" for n, p in json.load(open(sys.argv[1]))["pids"].items()))' \
    "$stand_ins") || fail "no record of the stand-ins"
  to_window key --clearmodifiers ctrl+q
  await 30 eval '! kill -0 "$runner" 2>/dev/null' || fail "scripts/run did not end after Ctrl+Q"
  wait "$runner" || fail "scripts/run ended with status $?"
  # A stand-in lives on while its pid is still that program: on a busy machine a pid soon
  # names another process or a thread of one, which kill -0 would count.
  local one exe
  for one in $stand_in_pids; do
    exe=$(readlink "/proc/${one#*:}/exe" 2>/dev/null) || continue
    exe=${exe% (deleted)}
    [ "${exe##*/}" != "${one%%:*}" ] || fail "the stand-in ${one%%:*} (pid ${one#*:}) outlived the app"
  done
  ! grep 'did not end on SIGTERM' "$work/run-$1.err" || true
  [ ! -e "$stand_ins" ] || fail "the stand-ins' record stayed"
}

# --- The first run.
run_app 1
# The local backend: its table names this machine only, and nothing went to the system's trust.
python3 - "$XDG_RUNTIME_DIR/dorediz-local-backend/backend.json" <<'PY' || fail "the backend table names other hosts"
import json, sys
from urllib.parse import urlsplit
table = json.load(open(sys.argv[1]))
hosts = {urlsplit(v).hostname for k, v in table.items() if k not in ("identityAPIKey", "bookingPage")}
assert hosts == {"127.0.0.1"}, hosts
assert table["signInOrigin"].startswith("http://"), table["signInOrigin"]
PY
[ "$(xdg-mime query default x-scheme-handler/dorediz)" = com.revudizer.dorediz.desktop ] ||
  fail "scripts/run did not register the dorediz:// handler"
grep -qxF "Exec=$(cd "$bin" && pwd)/dorediz %u" "$applications/com.revudizer.dorediz.desktop" ||
  fail "the handler does not start this build's dorediz: $(grep ^Exec "$applications/com.revudizer.dorediz.desktop")"

await 60 has_google_button || fail_seen "the app shows no sign-in screen"
shot 01-sign-in
read -r upper lower < <(google_button) || fail "the sign-in button went away"
xdotool mousemove --window "$win" $((width / 2)) $(((upper + lower) / 2)) click 1
await 60 secret-tool lookup service com.revudizer.dorediz account FirebaseAuthSession >/dev/null 2>&1 ||
  fail_seen "\"Continue with Google\" did not sign in"
echo "\"Continue with Google\" signed in through the browser and the local sign-in site"

# The setup checklist: the camera row answered with the test pattern, the app's own camera.
rows_up() { grab_window && [ "$(checklist_rows | wc -l)" -ge 3 ]; }
await 30 rows_up || fail_seen "the setup checklist shows no rows"
await 20 row_is 1 done || fail_seen "the camera row is not answered without a camera: $(checklist_rows)"
shot 02-setup
await 10 press_brand 1 || fail_seen "no \"Add Dorediz Camera\" button"
await 60 row_is 2 done || fail_seen "the Dorediz Camera row did not turn done: $(checklist_rows)"
camera_pid=$(pgrep -P "$app" -x dorediz-camera | head -n 1) || true
[ -n "$camera_pid" ] || fail_seen "the camera service is not the app's own child"
await_every 1 30 camera_snapshot || fail_seen "Dorediz Camera sends no picture"
save_frame "$work/latest.rgb" "$review/03-setup-camera.png"
await 10 press_brand 1 || fail_seen "no \"Allow listening\" button"
await 20 row_is 3 done || fail_seen "the listening row did not turn done"
four_rows() { grab_window && [ "$(checklist_rows | wc -l)" -ge 4 ]; }
await 20 four_rows || fail_seen "the call-audio row did not come"
await 10 press_brand 1 || fail_seen "no \"Check call audio\" button"
await 30 row_is 4 done || fail_seen "the call-audio row did not turn done"
shot 04-setup-done
continue_up() { grab_window && [ -n "$(brand_button 1)" ]; }
if ! await 5 continue_up; then
  scroll_panel
  await 10 continue_up || fail_seen "no enabled \"Continue\" button"
fi
await 10 press_brand 1 || fail_seen "the \"Continue\" button went away"
await 20 stage_is cues || fail_seen "\"Continue\" did not move the tour to its cues step"
echo "the setup checklist is done: the camera row by the test pattern, Dorediz Camera as the app's child (pid $camera_pid)"

# The cues step: the agenda, then the words typed under "Something of yours", which the local
# agent puts on a card at the bottom left; the frame is read without a break meanwhile.
own_words="Budget is 4M"
own_id=budget-is-4m
own_part=(0.04 0.84 0.30 0.92)
pill_up() { grab_window && [ -n "$(first_run_pixels find "$tour_brand" "$(panel_left)" 150 "$width" $((height - 120)))" ]; }
await 20 pill_up || fail_seen "the cues step shows no agenda pill"
shot 05-cues
xdotool windowactivate --sync "$win" key --clearmodifiers Return
await 30 cue_is practice-agenda true || fail_seen "Return did not put the agenda on camera"
sleep 2
camera_snapshot || fail "Dorediz Camera sends no picture"
cp "$work/latest.rgb" "$work/own-before.rgb"
rm -f "$work/latest.rgb"
tap_camera
tap=${pids[-1]}
xdotool windowactivate --sync "$win" type --delay 40 "$own_words in the bottom left corner"
xdotool key --clearmodifiers Return
await 30 eval '[ "$(config_value onboarding.staticCue)" = "\"$own_id\"" ]' ||
  fail_seen "the typed words did not come back as the tour's own cue (it is $(config_value onboarding.staticCue))"
grep -qF "$own_words" "$DOREDIZ_WORKSPACE/cues/$own_id/cue.html" || fail "the card does not hold the typed words"
await_every 0.1 20 card_shows "$work/own-before.rgb" "${own_part[@]}" || {
  [ ! -s "$work/latest.rgb" ] || save_frame "$work/latest.rgb" "$review/06-own-card-camera-failed.png"
  fail_seen "the card did not reach the camera ($(changed_share "$work/own-before.rgb" "$work/latest.rgb" "${own_part[@]}") of its box changed)"
}
save_frame "$work/latest.rgb" "$review/06-own-card-camera.png"
shot 07-own-card
kill -TERM "$tap" 2>/dev/null || true
echo "\"$own_words\" typed under \"Something of yours\" is a card on the camera ($(changed_share "$work/own-before.rgb" "$work/latest.rgb" "${own_part[@]}") of its box changed)"
join_up() { grab_window && [ -n "$(brand_button 1)" ]; }
await 40 join_up || fail_seen "no enabled \"Join the call with Vuda\""
await 10 press_brand 1 || fail_seen "the join button went away"
await 20 stage_is practice || fail_seen "joining did not move the tour to the practice call"

# The practice call, the call-app step and the next call.
tour_cue_id=$own_id
tour_practice
shot 08-practice-done
# The call-app step as tour_call_app takes it, but for the stage's picture: without a camera
# the app's own preview has none to show (the call apps get the test pattern).
await 60 stage_is call_app || fail_seen "the tour is not at the call-app step"
await 30 zoom_tile >/dev/null || fail_seen "the call-app step shows no tiles"
read -r upper lower <<<"$(zoom_tile)"
click $(($(side_left) + 80)) $(((upper + lower) / 2))
await 20 eval '[ "$(config_value onboarding.callApp)" = "\"zoom\"" ]' || fail_seen "the Zoom tile did not pick Zoom"
start_zoom
await 30 zoom_has_frame || fail_seen "zoom got no picture from Dorediz Camera"
await 30 eval '[ "$(config_value gettingStarted.lastCallAppName)" = "\"Zoom\"" ]' ||
  fail_seen "the app did not see Zoom on the camera"
await 20 eval 'config_value gettingStarted.steps | grep -q "\"call_app\""' || fail_seen "the call-app step did not tick"
await 20 has_continue || fail_seen "no \"Continue\" once Zoom has the camera"
save_frame "$work/zoom.rgb" "$review/09-call-app-camera.png"
shot 09-call-app-done
read -r upper lower < <(continue_button)
click $((width - 240)) $(((upper + lower) / 2))
await 20 stage_is next_call || fail_seen "\"Continue\" did not lead to the next call"
stop_zoom
echo "Zoom has Dorediz Camera: the call-app step ticks and \"Continue\" leads to the next call"
await 30 stage_is next_call || fail_seen "the tour is not at the next-call stage"
await 30 eval '[ "$(box_count)" -ge 2 ]' || fail_seen "the next-call stage shows no call choice"
xdotool mousemove --window "$win" $(($(column_left) + 200)) $((height / 2)) click 5 click 5 click 5 click 5 click 5 click 5
sleep 0.5
shot 10-next-call
boxes=$(column_boxes)
last=$(tail -n 1 <<<"$boxes" | awk '{ print $2 }')
click $(($(column_left) + 60)) $((last + 16 + 8))
await_boxes_change "$boxes" 4 || fail_seen "\"Something else, for any call\" did not lead to the sources"
boxes=$(column_boxes)
read -r upper lower <<<"$(head -n 1 <<<"$boxes")"
click $(($(column_left) + 200)) $(((upper + lower) / 2))
await_boxes_change "$boxes" 3 || fail_seen "the interview did not open"
sleep 0.5
boxes=$(column_boxes)
read -r upper lower <<<"$(head -n 1 <<<"$boxes")"
click $(($(column_left) + 200)) $(((upper + lower) / 2))
await_boxes_change "$boxes" 1 || fail_seen "\"Where things stand\" did not start the interview"
sleep 0.5
xdotool windowactivate --sync "$(window)" 2>/dev/null || true
xdotool type --delay 30 "Signups doubled since May"
xdotool key Return
# The local agent answers with a card and no further question, which ends the interview; an
# agent that asks on is ended with "That’s enough".
answered() { stage_is done || has_enough_link; }
await 60 answered || fail_seen "the interview neither ended nor offered \"That’s enough\""
shot 11-interview
if ! stage_is done; then
  read -r left right < <(interview_links | sed -n 2p)
  last=$(answer_box_bottom)
  click $(((left + right) / 2)) $((last + 24 + 8))
fi
await 60 stage_is done || fail_seen "the tour did not end after the interview"
config_value nextCall.ready | grep -q '"' || fail "the interview made no material for the next call"
await 30 shows_shell || fail_seen "the tour did not end in the shell"
shot 12-shell
echo "the tour's every step passed; it ends in the shell"

# Home's composer: words typed there come back as a card at the corner they name.
home_id=remember-the-demo
home_part=(0.70 0.84 0.96 0.92)
# One reader all along (each new reader makes the overlay render again at its size), started
# before Home is read: Home says a call has the camera above the composer.
rm -f "$work/latest.rgb"
tap_camera
tap=${pids[-1]}
await 30 test -s "$work/latest.rgb" || fail "Dorediz Camera sends no picture"
to_window key --clearmodifiers ctrl+1
xdotool mousemove --window "$(window)" 38 $((height / 2))
sleep 2
await 60 home_composer || fail_seen "Home shows no composer"
shot 13-home
cp "$work/latest.rgb" "$work/home-before.rgb"
click $((composer[0] + 80)) $(((composer[1] + composer[3]) / 2))
xdotool type --delay 30 "Remember the demo in the bottom right corner"
xdotool key Return
await 60 cue_is "$home_id" true || fail_seen "the words typed on Home came back as no card on camera"
await_every 0.2 60 card_shows "$work/home-before.rgb" "${home_part[@]}" || {
  save_frame "$work/latest.rgb" "$review/14-home-card-camera-failed.png"
  fail_seen "Home's card did not reach the camera"
}
save_frame "$work/latest.rgb" "$review/14-home-card-camera.png"
kill -TERM "$tap" 2>/dev/null || true
shot 15-studio-home-card
echo "words typed in Home's composer are a card at the bottom right of the camera"

await 30 test -d "$DOREDIZ_WORKSPACE/cues/$own_id" || fail "the card left the workspace"
# The cue library behind the sign-in site holds the card too.
in_library() { grep -qF "\"$own_id\"" "$local_backend/library.json" 2>/dev/null; }
await 60 in_library || fail "the card did not reach the local cue library"
quit_app 1
echo "Ctrl+Q ended the app and its stand-ins"

# --- The second run: still signed in, the card still there.
run_app 2
signed_in_shell() { shows_shell && ! has_google_button; }
await 60 signed_in_shell || fail_seen "the second run did not find the person signed in"
[ -d "$DOREDIZ_WORKSPACE/cues/$own_id" ] || fail "the card is gone after the second start"
to_window key --clearmodifiers ctrl+2
sleep 2
shot 16-second-run-studio
in_library || fail "the cue library lost the card"
quit_app 2
echo "the second scripts/run found the person signed in and the card still there"

# What the second run printed on its terminal, from the start to the quit: the app's log lines
# only (time, program[pid], level, [subsystem:category]), none at the error level, which is for
# what went wrong.
log_line='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z [^ []+\[[0-9]+\] (debug|info|notice|error|fault) \[[^]]*\] '
stray=$(cat "$work/run-2.out" "$work/run-2.err" | grep -Ev "$log_line" || true)
[ -z "$stray" ] || fail "the second run printed lines outside the log's format:
$stray"
wrong=$(cat "$work/run-2.out" "$work/run-2.err" | grep -E "$log_line" | grep -E '^[^ ]+ [^ ]+ (error|fault) ' || true)
[ -z "$wrong" ] || fail "the second run logged errors in a run where nothing went wrong:
$wrong"
# Nor does a library complain of what the app did, at the quit or before.
wrong=$(cat "$work/run-2.out" "$work/run-2.err" | grep -E 'QObject::connect|CRITICAL|still has a parent' || true)
[ -z "$wrong" ] || fail "a library complained in the second run:
$wrong"
echo "the second run's terminal holds only log lines ($(cat "$work/run-2.out" "$work/run-2.err" | wc -l)), none an error"
