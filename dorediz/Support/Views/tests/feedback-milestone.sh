#!/usr/bin/env bash
# A message to the builder and his answer, with the `dorediz` program end to end inside
# scripts/with-services (a throw-away keyring, Xvfb with openbox, Debian's dunst as the
# desktop's notification server): signed in through the keyring with tokens of the sign-in
# stand-in, the person opens the feedback panel from the rail, types "The agenda didn’t move"
# and presses Return; the message reaches the stand-in with the context snapshot and "source"
# toolbar; Escape closes the panel. The stand-in plays the builder's answer; at the next
# status request (the poll shortened to a second) dunst shows "Vuda answered"; `dunstctl
# action` clicks it and the main window comes forward with the panel open on the answer, the
# launcher badge goes back to 0 and the notification closes. "Send Diagnostics" from the View
# menu uploads a "manual" report, and the telemetry events reach the analytics stand-in.
# Pictures go to REVIEW_DIR/feedback-milestone-*.png.
#
# feedback-milestone.sh BIN_DIR SOURCE_DIR REVIEW_DIR. Exit 77 (skipped) without the tools.
set -euo pipefail
bin=$1
top=$2
review=$3

. "$top/dorediz/Shell/tests/app-needs.sh"
needs_desktop secret-tool dunst dunstctl dbus-monitor dbus-send

work_name=feedback
. "$top/tools/app-model-host/tests/milestone-work.sh"
. "$top/tools/app-model-host/tests/desktop-stand-ins.sh"
mkdir -p "$review"

# The analytics stand-in behind the backend table's "analyticsHost", trusted with the others.
"$bin/analytics-standin" --ca "$work/analytics-ca.pem" >"$work/analytics.out" 2>"$work/analytics.err" &
pids+=($!)
await_line "$work/analytics.out" '^ca ' 30 || fail "the analytics stand-in did not start"
backend_entry analyticsHost "$(sed -n 's/^origin //p' "$work/analytics.out")"
cat "$work/analytics-ca.pem" >>"$work/cas.pem"
export DOREDIZ_EXTRA_CA="$work/cas.pem"
export DOREDIZ_ANALYTICS_TOKEN=dzk_standin0token0standin0token0standin0token000

# Signed in before, as Ada.
uid=uid-ada
signed_in_before "$uid"

export DOREDIZ_RUNTIME_FOLDER="$work/run" DOREDIZ_CONTROL_FOLDER="$work/control"
export DOREDIZ_CONFIG_FOLDER="$work/config" DOREDIZ_WORKSPACE="$work/workspace"
export DOREDIZ_LOG_STDERR=1 DOREDIZ_FEEDBACK_STATUS_SECONDS=1
mkdir -p "$DOREDIZ_RUNTIME_FOLDER" "$DOREDIZ_CONTROL_FOLDER" "$DOREDIZ_CONFIG_FOLDER"
chmod 700 "$DOREDIZ_RUNTIME_FOLDER"
# Past the tour, and the person said yes to notifications before.
echo '{"onboarding.stage":"done","feedback.notificationsAllowed":true}' >"$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json"
"$bin/dorediz-workspace" prepare "$DOREDIZ_WORKSPACE" >/dev/null || fail "the workspace could not be made"

# The desktop's notification server, and a record of what goes over the bus to it and to the
# launcher entry.
dunst >"$work/dunst.log" 2>&1 &
pids+=($!)
notifications_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q 'boolean true'
}
await 20 notifications_up || fail "dunst did not take the notification service"
dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications'" \
  "type='signal',interface='org.freedesktop.Notifications'" \
  "type='signal',interface='com.canonical.Unity.LauncherEntry'" >"$work/bus.log" 2>&1 &
pids+=($!)

"$bin/dorediz" >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=($app)

. "$top/dorediz/Shell/tests/app-window.sh"
pixels() { python3 "$top/dorediz/Shell/tests/app-window-pixels.py" "$work/window.rgb" "$width" "$height" "$@"; }
save_window() {
  grab_window && pixels save "$review/$1.png" && echo "Picture for review: $review/$1.png"
}
# The feedback popup: another window of the app, 360 wide (the person's own layout).
panel_window() {
  local id geometry
  for id in $(xdotool search --all --onlyvisible --pid "$app" 2>/dev/null); do
    geometry=$(xdotool getwindowgeometry "$id" 2>/dev/null | sed -n 's/.*Geometry: //p')
    [ "${geometry%x*}" = 360 ] && { echo "$id"; return 0; }
  done
  return 1
}
panel_shown() { [ -n "$(panel_window)" ]; }
panel_gone() { ! panel_shown; }
# The whole screen: the panel and dunst's bubble are windows of their own.
save_screen() {
  gst-launch-1.0 -q ximagesrc num-buffers=1 use-damage=false show-pointer=false ! videoconvert ! pngenc ! \
    filesink location="$review/$1.png.tmp" 2>>"$work/grab.log" &&
    mv "$review/$1.png.tmp" "$review/$1.png" && echo "Picture for review: $review/$1.png"
}
fail_seen() {
  save_screen feedback-milestone-failed || true
  fail "$@"
}

await 60 has_window || fail "the app showed no window"
past_first_run
win=$(window)
# Signed in: the feedback model asks the stand-in for the status.
await_line "$work/standin.out" '^request POST /api/feedback' 60 || fail_seen "the app did not reach the feedback service"
save_window feedback-milestone-window

# The builder's entry sits on the rail above Settings (48 high, 4 apart, 12 from the bottom).
grab_window || fail "the window could not be read"
xdotool mousemove --window "$win" 38 $((height - 12 - 48 - 4 - 24)) click 1
await 20 panel_shown || fail_seen "the rail's builder entry opened no panel"
save_screen feedback-milestone-panel

# A click in the composer, the panel's bottom row, and the message.
panel=$(panel_window)
panelHeight=$(xdotool getwindowgeometry "$panel" | sed -n 's/.*Geometry: [0-9]*x//p')
xdotool mousemove --window "$panel" 100 $((panelHeight - 27)) click 1
sleep 0.3
message='The agenda didn’t move'
# The apostrophe gets a key of its own first: xdotool would otherwise map a spare key for it
# and map it back at once, and a busy app reading the keymap late finds no character there.
# (awk reads every line: leaving early would end xmodmap on a broken pipe, and the script with it)
spare=$(xmodmap -pke | awk '$1 == "keycode" && $3 == "=" && NF == 3 && !found { print $2; found = 1 }')
[ -n "$spare" ] && xmodmap -e "keycode $spare = rightsinglequotemark" || fail "no spare key for the apostrophe"
xdotool type --delay 20 "$message"
xdotool key Return
sent_line() { grep -m 1 "^feedback-send $uid " "$work/standin.out" 2>/dev/null; }
await 30 sent_line >/dev/null || fail_seen "the message did not reach the feedback service"
python3 - "$(sent_line)" "$message" <<'PY' || fail_seen "the message arrived without its text or context: $(sent_line)"
import json, sys
body = json.loads(sys.argv[1].split(" ", 2)[2])
assert body.get("text") == sys.argv[2], body
context = body.get("context")
assert isinstance(context, dict) and context.get("source") == "toolbar", context
PY
save_screen feedback-milestone-sent
echo "the message reached the stand-in with the context snapshot and source toolbar"

xdotool key Escape
await 20 panel_gone || fail_seen "Escape did not close the panel"

# The builder answers; the next status request brings it, and dunst shows it.
answer='Thanks, Ada: fixed in the next build.'
echo "reply $uid $answer" >&4
notified() { grep -q 'string "Vuda answered"' "$work/bus.log" && [ "$(dunstctl count displayed)" -ge 1 ]; }
await 30 notified || fail_seen "no \"Vuda answered\" notification appeared"
grep -q "string \"$answer\"" "$work/bus.log" || fail_seen "the notification does not carry the answer"
badge_shown() { grep -A 12 'com.canonical.Unity.LauncherEntry' "$work/bus.log" | grep -q 'int64 1'; }
await 10 badge_shown || fail_seen "the launcher badge did not count the answer"
sleep 0.5  # dunst draws its bubble after it answers
save_screen feedback-milestone-notification
echo "the answer showed as a desktop notification"

dunstctl action 0
await 20 panel_shown || fail_seen "the notification's click did not open the panel"
main_in_front() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$(window)" ]; }
await 20 main_in_front || fail_seen "the main window did not come forward"
sleep 0.5
save_screen feedback-milestone-opened
# The badge's last word is a count of 0, and the notification is gone.
badge_cleared() {
  grep -A 12 'com.canonical.Unity.LauncherEntry' "$work/bus.log" | grep -E 'int64 [0-9]+' | tail -n 1 | grep -q 'int64 0'
}
await 20 badge_cleared || fail_seen "the launcher badge did not go back to 0"
notification_closed() { [ "$(dunstctl count displayed)" = 0 ]; }
await 20 notification_closed || fail_seen "the notification stayed on screen"
echo "the click opened the panel on the answer, the badge went to 0 and the notification closed"
xdotool key Escape
await 20 panel_gone || fail_seen "Escape did not close the panel again"

# View, then Send Diagnostics: from the menu bar's first title, two menus to the right.
grab_window || fail "the window could not be read"
read -r menuX menuY < <(python3 "$top/dorediz/Support/Views/tests/menu-titles.py" "$work/window.rgb" "$width" "$height" 1) ||
  fail_seen "the window shows no menu bar"
xdotool mousemove --window "$win" "$menuX" "$menuY" click 1
sleep 0.3
xdotool key Right Right
sleep 0.3
save_screen feedback-milestone-view-menu
# Home, Studio, Connect, Preview, Show Cues to Participants, Camera Strip, Restart Cues, Send Diagnostics.
for _ in 1 2 3 4 5 6 7; do xdotool key Down; done
sleep 0.3
save_screen feedback-milestone-send-diagnostics
xdotool key Return
await_line "$work/standin.out" "^diagnostics-upload $uid manual\$" 60 || fail_seen "no manual diagnostics upload arrived"
echo "Send Diagnostics from the View menu uploaded a manual report"

# Quitting sends the telemetry queue.
kill -TERM "$app"
for _ in $(seq 1000); do kill -0 "$app" 2>/dev/null || break; sleep 0.02; done
! kill -0 "$app" 2>/dev/null || fail "the app did not quit on SIGTERM"
for event in feedback_sent feedback_reply_notified feedback_reply_opened; do
  await_line "$work/analytics.out" "^event $event\$" 20 || fail "the analytics stand-in got no $event"
done
echo "feedback_sent, feedback_reply_notified and feedback_reply_opened reached the analytics stand-in"
