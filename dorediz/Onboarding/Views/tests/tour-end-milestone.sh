#!/usr/bin/env bash
# The tour's last stages with the `dorediz` program end to end, inside scripts/with-services
# (PipeWire, a throw-away keyring, Xvfb with openbox), with the sign-in, Google and analytics
# stand-ins, the scripted model server and the real dorediz-camera over the synthetic camera: a
# returning user whose tour stopped at the call-app step, the practice agenda (a flat orange
# card) still on camera, opens the app on that step. The Zoom tile, then a consumer named "zoom"
# on the camera ticks the step; "Continue" takes the practice cue off the camera and leads to
# the next call, whose interview gets one typed answer and a scripted card; "That’s enough"
# settles it and the tour ends on Studio in the shell, with the autostart entry written and the
# step events at the analytics stand-in. Pictures go to REVIEW_DIR/first-run-*.png.
#
# tour-end-milestone.sh BIN_DIR SOURCE_DIR REVIEW_DIR. Exit 77 (skipped) without the tools.
set -euo pipefail
bin=$1
top=$2
review=$3

app_tools=(pw-cli)
[ -S "$XDG_RUNTIME_DIR/pipewire-0" ] || { echo "SKIPPED: no PipeWire"; exit 77; }
gst-inspect-1.0 pipewiresrc >/dev/null 2>&1 || { echo "SKIPPED: no pipewiresrc"; exit 77; }
work_name=tour-end
. "$top/dorediz/Shell/tests/app-milestone-start.sh"
. "$top/dorediz/Onboarding/Views/tests/tour-later-steps.sh"

tour_analytics_standin
echo '[]' >"$work/script.json"
tour_append_interview "$work/script.json"
scripted_agent "$work/script.json"
export DOREDIZ_SYNTHETIC_CAMERAS="synthetic:pattern?size=1280x720"

# The tour stopped at the call-app step, its practice agenda on camera as the practice call left it.
tour_practice_colour='#ff8000'
echo '{"onboarding.stage":"call_app","onboarding.agendaCue":"practice-agenda"}' \
  >"$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json"
flat_card "$tour_practice_colour" 440 300 >"$work/agenda.html"
{
  "$bin/dorediz-workspace" prepare "$DOREDIZ_WORKSPACE"
  "$bin/dorediz-workspace" write-cue "$DOREDIZ_WORKSPACE" practice-agenda "$work/agenda.html" --name Agenda \
    --x 60 --y 64 --visible
  "$bin/dorediz-workspace" set-on-camera "$DOREDIZ_WORKSPACE" practice-agenda on
} >"$work/workspace.log" 2>&1 || fail "the workspace could not be filled"
signed_in_before uid-ada

"$bin/dorediz-camera" >"$work/camera.log" 2>&1 &
pids+=($!)
await_camera

start_app
await 60 has_window || fail "the app showed no window"

tour_call_app
tour_next_call
quit_app
tour_final_checks call_app next_call
