#!/usr/bin/env bash
# The practice call inside the `dorediz` program end to end, inside scripts/with-services
# (PipeWire, a throw-away keyring, Xvfb with openbox), with the sign-in and Google stand-ins and
# dorediz-camera over the synthetic camera: a returning user whose tour stopped at the practice
# call, its agenda cue still on camera, signs in on the sign-in screen; the window shows the
# tour's header over the practice call (the mock meeting and the coach panel's brand strip).
# xdotool presses Skip on each of the call's waits and, once the call has ended, "Put it in my
# call app": the tour moves to the call-app step and the window drops the practice call for the
# stage frame, its side panel clean. Pictures go to REVIEW_DIR/practice-call-*.png.
#
# practice-call-milestone.sh BIN_DIR SOURCE_DIR REVIEW_DIR. Exit 77 (skipped) without the tools.
set -euo pipefail
bin=$1
top=$2
review=$3

app_tools=(pw-cli)
[ -S "$XDG_RUNTIME_DIR/pipewire-0" ] || { echo "SKIPPED: no PipeWire"; exit 77; }
work_name=practice-call
. "$top/dorediz/Shell/tests/app-milestone-start.sh"
export DOREDIZ_SYNTHETIC_CAMERAS="synthetic:pattern?size=1280x720"
# The tour stopped at the practice call; its live agenda is on camera as the cues step left it.
echo '{"onboarding.stage":"practice"}' >"$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json"
cat >"$work/agenda.html" <<'HTML'
<div class="card" style="width:440px"><h2>Agenda</h2><ol data-items></ol></div>
HTML
cat >"$work/agenda.json" <<'JSON'
{"items": [{"text": "Intros", "state": "todo"}, {"text": "Your first cue", "state": "todo"},
           {"text": "Your next call", "state": "todo"}, {"text": "Next steps", "state": "todo"}]}
JSON
{
  "$bin/dorediz-workspace" prepare "$DOREDIZ_WORKSPACE"
  "$bin/dorediz-workspace" write-cue "$DOREDIZ_WORKSPACE" practice-agenda "$work/agenda.html" --name Agenda \
    --x 60 --y 64 --visible --live "Items are in data.items with state todo, active or done." --data "$work/agenda.json"
  "$bin/dorediz-workspace" set-on-camera "$DOREDIZ_WORKSPACE" practice-agenda on
} >"$work/workspace.log" 2>&1 || fail "the workspace could not be filled"

"$bin/dorediz-camera" >"$work/camera.log" 2>&1 &
pids+=($!)

start_app
fail_seen() {
  save_window practice-call-failed || true
  fail "$@"
}
brand='#c6e64a'
# The coach panel: its 3-px brand strip across the window, below the tour's header.
shows_coach() {
  grab_window && first_run_pixels runs 4 "$brand" | awk '$1 > 80 && $2 - $1 <= 4 { found = 1 } END { exit !found }'
}

await 30 has_window || fail "the app showed no window"
sign_in_on_screen

await 30 shows_coach || fail_seen "the practice call did not show in the window"
save_window practice-call-ringing
echo "the practice call shows in the app's window"

headerTop=$(first_run_pixels runs 4 '#222226' | awk 'NR == 1 { print $1 }')
[ -n "$headerTop" ] || fail_seen "no tour header above the practice call"
stage_is() { grep -q "\"onboarding.stage\": *\"$1\"" "$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json"; }
# Through the call as a person in a hurry: Skip on each wait, then "Put it in my call app" once
# the call has ended. Both sit right-aligned 24 px in and centred in the coach panel, whose top
# is its brand strip (or its brand fill while the coach waits on the person).
coach_top() { first_run_pixels runs 4 "$brand" | awk -v h="$headerTop" '!done && $1 > h + 50 { print $1; done = 1 }'; }
tries=0
end=$((SECONDS + 180))
while ((SECONDS < end)) && ! stage_is call_app; do
  if grab_window; then
    coachTop=$(coach_top)
    [ -z "$coachTop" ] || xdotool mousemove --window "$win" $((width - 56)) $(((coachTop + height) / 2)) click 1
    tries=$((tries + 1))
    ((tries % 4)) || first_run_pixels save "$review/practice-call-$((tries / 4)).png"
  fi
  sleep 1.5
done
stage_is call_app || fail_seen "the practice call did not end in the call-app step"
echo "the practice call ran from the ring to \"Put it in my call app\""
no_coach() { ! shows_coach; }
await 20 no_coach || fail_seen "the practice call stayed in the window after the tour moved on"
# The call-app step's panel, under its tiles, in the window colour: nothing of the call stays.
panel_clear() { grab_window && [ "$(first_run_pixels near $((width - 240)) $((headerTop + 380)) '#1c1c1f')" = yes ]; }
await 10 panel_clear || fail_seen "the call-app step's panel shows what was there before it"
save_window practice-call-call-app
echo "the window dropped the practice call for the call-app step"

quit_app
