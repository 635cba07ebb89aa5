#!/usr/bin/env bash
# A new user's first run of the `dorediz` program end to end, inside scripts/with-services
# (PipeWire, a throw-away keyring, Xvfb with openbox), with the sign-in and Google stand-ins:
# with fresh folders the window shows the splash or straight away the sign-in screen, never the
# shell; a click on "Continue with Google" goes through the desktop's browser and the stand-in,
# the session lands in the keyring and the window shows the tour's header at its first stage,
# not the shell's rail; then every stage of the tour (tour-steps.sh, tour-later-steps.sh) to
# Studio, and after the quit the step events at the analytics stand-in. Pictures go to
# REVIEW_DIR/first-run-*.png.
#
# first-run-milestone.sh BIN_DIR SOURCE_DIR REVIEW_DIR. Exit 77 (skipped) without the tools.
set -euo pipefail
bin=$1
top=$2
review=$3

# Fresh folders: nobody has signed in or started the tour here.
work_name=first-run
. "$top/dorediz/Shell/tests/app-milestone-start.sh"
. "$(dirname "${BASH_SOURCE[0]}")/tour-steps.sh"
. "$(dirname "${BASH_SOURCE[0]}")/tour-later-steps.sh"

tour_analytics_standin
tour_services
start_app
bar='#222226' brand='#c6e64a'
# The tour's header: a bar-coloured band about 44 high across the top, not the rail's long one.
shows_tour_header() {
  grab_window || return 1
  first_run_pixels runs 4 "$bar" | awk '!seen && $1 < 80 { seen = 1; if ($2 - $1 >= 38 && $2 - $1 <= 50) found = 1 } END { exit !found }'
}

await 30 has_window || fail "the app showed no window"
win=$(window)
# The splash passes as soon as the keyring answers; whatever shows first is kept for review.
save_window first-run-start || true
await 30 has_google_button || fail "the app shows no sign-in screen"
save_window first-run-sign-in
! shows_shell || fail "the shell shows beside the sign-in screen"

sign_in_on_screen
await_line "$work/app.err" 'Sign-in completed' 20 || fail "the app did not finish the sign-in"
echo "signed in through the sign-in screen"

await 30 shows_tour_header || { save_window first-run-failed || true; fail "the tour did not follow the sign-in"; }
# The current step's badge, "Set up", is the brand colour in the header's strip.
has_current_badge() { grab_window && [ -n "$(first_run_pixels find "$brand" 0 0 "$width" 100)" ]; }
await 20 has_current_badge || { save_window first-run-failed || true; fail "the tour's header shows no current step"; }
! shows_shell || fail "the shell shows during the tour"
save_window first-run-setup
echo "a new user's sign-in leads to the tour's setup stage"

tour_setup
tour_cues
tour_practice
# The call app's picture must show the practice cues until "Continue": the asked card is flat.
tour_practice_colour=$tour_cue_colour
tour_call_app
tour_next_call

quit_app
tour_final_checks setup cues practice call_app next_call
