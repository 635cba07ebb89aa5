#!/usr/bin/env bash
# The call-app guide with the `dorediz` program inside scripts/with-services (PipeWire, a
# throw-away keyring, Xvfb with openbox) and dorediz-camera on the synthetic camera sharing the
# app's control folder: the tour stored at its call-app stage with Zoom chosen, a copy of
# tools/x11-window named "zoom" opens its main window and comes to the front. The guide's card
# stands to the left of it, 12 points away with the tops level, and the spotlight rings the
# gear at the window's bottom left (the frame's origin + (19, height − 79), 46 × 48, grown by
# 26, read with xwininfo). Another application in front takes the ring away and leaves the
# card; Zoom in front again brings the ring back. Then the same process opens a floating
# 800 × 660 settings window: the card stands beside it with step 1 ringed at the video
# settings item (the settings frame's origin + (10, 142), 210 × 36, grown by 26). The same
# process then reads another PipeWire camera: step 2 ringed at the camera chooser (the origin +
# (349, 458), 237 × 34), which a click in the settings window leaves in front. Then it lets
# that camera go and reads Dorediz Camera: the camera's activity document names the process,
# the tour ticks the call app under Zoom's name, and the card turns to "Zoom is using Dorediz
# Camera" (with its "Check Zoom" button) and the dashed ring at the mirror setting (the origin
# + (467, 506), 182 × 19). Each state goes to REVIEW_DIR/guide-*.png.
#
# guide-milestone.sh BIN_DIR SOURCE_DIR REVIEW_DIR. Exit 77 (skipped) without the tools.
set -euo pipefail
bin=$1
top=$2
review=$3

. "$top/dorediz/Shell/tests/app-needs.sh"
needs_desktop xwininfo xprop
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || skip "no window manager"

work_name=guide
. "$top/tools/app-model-host/tests/milestone-work.sh"
. "$top/tools/app-model-host/tests/desktop-stand-ins.sh"
. "$top/tools/app-model-host/tests/camera-picture.sh"
mkdir -p "$review"
echo '[{"responses": "Nothing to do."}]' >"$work/script.json"
scripted_agent "$work/script.json"

export DOREDIZ_RUNTIME_FOLDER="$work/run" DOREDIZ_CONTROL_FOLDER="$work/control"
export DOREDIZ_CONFIG_FOLDER="$work/config" DOREDIZ_WORKSPACE="$work/workspace" DOREDIZ_LOG_STDERR=1
export DOREDIZ_SYNTHETIC_CAMERAS="synthetic:pattern?size=1280x720"
mkdir -p "$DOREDIZ_RUNTIME_FOLDER" "$DOREDIZ_CONTROL_FOLDER" "$DOREDIZ_CONFIG_FOLDER" "$work/bin"
chmod 700 "$DOREDIZ_RUNTIME_FOLDER"
echo '{"onboarding.stage":"call_app","onboarding.callApp":"zoom"}' >"$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json"
# Signed in before, so the app opens on the tour where it stopped.
export DOREDIZ_EXTRA_CA="$work/cas.pem"
signed_in_before uid-ada

"$bin/dorediz-camera" >"$work/camera.log" 2>&1 &
pids+=($!)
await_camera

"$bin/dorediz" >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=($app)
. "$top/dorediz/Shell/tests/app-window.sh"
await 60 has_window || fail "the app showed no window"

# The whole screen, raw RGB in $work/screen.rgb ($screen_width × $screen_height).
grab_screen() {
  local size
  size=$(xwininfo -root | sed -n 's/.*-geometry \([0-9]*x[0-9]*\).*/\1/p')
  screen_width=${size%x*} screen_height=${size#*x}
  gst-launch-1.0 -q ximagesrc num-buffers=1 use-damage=false show-pointer=false ! videoconvert ! \
    "video/x-raw,format=RGB,width=$screen_width,height=$screen_height" ! filesink location="$work/screen.rgb" \
    2>>"$work/grab.log"
}
# The whole screen as a PNG for review.
save_screen() {
  grab_screen &&
    python3 "$top/dorediz/Shell/tests/app-window-pixels.py" "$work/screen.rgb" "$screen_width" "$screen_height" \
      save "$review/$1.png" &&
    echo "Picture for review: $review/$1.png"
}
fail_seen() {
  save_screen guide-failed || true
  fail "$@"
}

# "X Y WIDTH HEIGHT" of a window with the frame the manager draws around it
# (_NET_FRAME_EXTENTS: left, right, top, bottom), as the desktop's window list has it.
frame_of() {
  local extents
  read -r -a client < <(geometry_of "$1")
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ',')
  read -r -a e <<<"${extents:-0 0 0 0}"
  echo $((client[0] - e[0])) $((client[1] - e[2])) $((client[2] + e[0] + e[1])) $((client[3] + e[2] + e[3]))
}
geometry_of() {
  xwininfo -id "$1" 2>/dev/null | awk '
    /Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2}
    END {print x, y, w, h}'
}
# The first of the app's visible windows WIDTH wide (and HEIGHT high when given): the spotlight
# and the card's panel are its own.
app_window_sized() {
  local id geometry
  for id in $(xdotool search --all --onlyvisible --pid "$app" 2>/dev/null); do
    read -r -a geometry < <(geometry_of "$id")
    if [ "${geometry[2]}" = "$1" ] && [ "${geometry[3]}" = "${2:-${geometry[3]}}" ]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}
# The guide card's panel: 300 wide plus its margins on both sides.
card_panel() { app_window_sized 348; }
within() { (($1 - $2 <= $3 && $2 - $1 <= $3)); }

# Zoom's stand-in: its main window at least 560 × 640, so the gear is the step to click.
cp "$bin/x11-window" "$work/bin/zoom"
mkfifo "$work/zoom.in"
"$work/bin/zoom" --size 720x660 --at 480,60 <"$work/zoom.in" >"$work/zoom.out" 2>&1 &
zoom_pid=$!
pids+=($zoom_pid)
exec 5>"$work/zoom.in"
await_line "$work/zoom.out" '^window 0x' 30 || fail "the zoom stand-in showed no window"
zoom=$(sed -n 's/^window //p' "$work/zoom.out" | head -n 1)
xdotool windowactivate --sync "$zoom" 2>/dev/null || true

read -r -a zf < <(frame_of "$zoom")
ring_width=$((46 + 52)) ring_height=$((48 + 52))
await 30 app_window_sized "$ring_width" "$ring_height" >/dev/null || fail_seen "no spotlight ring around the gear"
read -r -a ring < <(geometry_of "$(app_window_sized "$ring_width" "$ring_height")")
expect_x=$((zf[0] + 19 - 26)) expect_y=$((zf[1] + zf[3] - 79 - 26))
within "${ring[0]}" "$expect_x" 1 && within "${ring[1]}" "$expect_y" 1 ||
  fail_seen "the ring is at ${ring[0]},${ring[1]}, not at $expect_x,$expect_y (zoom's frame ${zf[*]})"
echo "the spotlight rings the gear at ${ring[0]},${ring[1]}"

# The card: its content's right edge 12 left of the frame, the content's top level with it
# (the panel's margin is 24 on every side).
card_beside() {
  local id
  id=$(card_panel) || return 1
  read -r -a card < <(geometry_of "$id")
  within $((card[0] + card[2] - 24)) $((zf[0] - 12)) 1 && within $((card[1] + 24)) "${zf[1]}" 1
}
await 30 card_beside || fail_seen "the card is not beside zoom's window: ${card[*]:-none} (zoom's frame ${zf[*]})"
echo "the card stands beside zoom's window at ${card[0]},${card[1]}"
save_screen guide-zoom-step0

# Another application in front: the ring goes, the card stays where it is.
cp "$bin/x11-window" "$work/bin/notes"
mkfifo "$work/notes.in"
"$work/bin/notes" --size 300x200 --at 40,560 <"$work/notes.in" >"$work/notes.out" 2>&1 &
pids+=($!)
exec 6>"$work/notes.in"
await_line "$work/notes.out" '^window 0x' 30 || fail "the other application showed no window"
notes=$(sed -n 's/^window //p' "$work/notes.out" | head -n 1)
xdotool windowactivate --sync "$notes" 2>/dev/null || true
ring_gone() { ! app_window_sized "$ring_width" "$ring_height" >/dev/null; }
await 30 ring_gone || fail_seen "the ring stayed with another application in front"
card_beside || fail_seen "the card moved with another application in front: ${card[*]}"
save_screen guide-other-app
echo "another application in front: no ring, the card stays"

xdotool windowactivate --sync "$zoom" 2>/dev/null || true
await 30 app_window_sized "$ring_width" "$ring_height" >/dev/null || fail_seen "the ring did not come back with zoom"
echo "zoom in front again: the ring is back"

# Zoom's settings window, floating, from the same process: step 1 at "Video & effects".
echo "window 800x660 380,80 above" >&5
await_every 0.1 30 eval '[ "$(grep -c "^window 0x" "$work/zoom.out")" -ge 2 ]' || fail "zoom opened no settings window"
settings=$(sed -n 's/^window //p' "$work/zoom.out" | sed -n 2p)
xdotool windowactivate --sync "$settings" 2>/dev/null || true
step_width=$((210 + 52)) step_height=$((36 + 52))
await 30 app_window_sized "$step_width" "$step_height" >/dev/null || fail_seen "no ring at the video settings item"
read -r -a sf < <(frame_of "$settings")
read -r -a ring < <(geometry_of "$(app_window_sized "$step_width" "$step_height")")
expect_x=$((sf[0] + 10 - 26)) expect_y=$((sf[1] + 142 - 26))
within "${ring[0]}" "$expect_x" 1 && within "${ring[1]}" "$expect_y" 1 ||
  fail_seen "the ring is at ${ring[0]},${ring[1]}, not at $expect_x,$expect_y (the settings frame ${sf[*]})"
zf=("${sf[@]}")
await 30 card_beside || fail_seen "the card is not beside the settings window: ${card[*]:-none} (its frame ${sf[*]})"
save_screen guide-zoom-step1
echo "zoom's settings window: step 1 ringed at ${ring[0]},${ring[1]}, the card beside it"

# A camera on the desk besides Dorediz Camera, which nobody reads yet.
gst-launch-1.0 -q videotestsrc is-live=true ! video/x-raw,format=BGRx,width=640,height=360,framerate=30/1 ! \
  pipewiresink mode=provide \
  "stream-properties=props,media.class=Video/Source,media.role=Camera,node.name=desk-camera,node.description=desk-camera" \
  >"$work/desk-camera.log" 2>&1 &
pids+=($!)
await 30 has_node desk-camera || fail "the desk camera did not appear"

# A ring around WIDTH × HEIGHT at the settings frame's origin + (X, Y): ring_in_settings X Y WIDTH HEIGHT.
ring_in_settings() {
  local width=$(($3 + 52)) height=$(($4 + 52))
  await 30 app_window_sized "$width" "$height" >/dev/null || fail_seen "no ring around $3 × $4 in the settings window"
  read -r -a sf < <(frame_of "$settings")
  read -r -a ring < <(geometry_of "$(app_window_sized "$width" "$height")")
  expect_x=$((sf[0] + $1 - 26)) expect_y=$((sf[1] + $2 - 26))
  within "${ring[0]}" "$expect_x" 1 && within "${ring[1]}" "$expect_y" 1 ||
    fail_seen "the ring is at ${ring[0]},${ring[1]}, not at $expect_x,$expect_y (the settings frame ${sf[*]})"
}
# Whether the tour stored NAME as the application that took the camera.
ticked_as() {
  python3 - "$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json" "$1" <<'PY'
import json, sys
try:
    stored = json.load(open(sys.argv[1]))
except (OSError, ValueError):
    sys.exit(1)
sys.exit(0 if stored.get("gettingStarted.callApp") == sys.argv[2] else 1)
PY
}

# Under its confirmation the card offers to check Zoom: a brand-coloured button across its
# text column, which the steps never have (inside the panel card_beside last read).
check_button() {
  grab_screen && [ -n "$(python3 "$top/dorediz/Studio/tests/studio-pixels.py" "$work/screen.rgb" \
    "$screen_width" "$screen_height" block '#c6e64a' 8 200 "${card[0]}" "${card[1]}" \
    $((card[0] + card[2])) $((card[1] + card[3])))" ]
}

# Zoom starts reading that camera while its settings are open: step 2 at the camera chooser.
echo "camera desk-camera" >&5
await_line "$work/zoom.out" '^reading desk-camera' 10 || fail "zoom did not start reading the desk camera"
ring_in_settings 349 458 237 34
! app_window_sized "$step_width" "$step_height" >/dev/null || fail_seen "step 1's ring stayed beside step 2's"
card_beside || fail_seen "the card left the settings window at step 2: ${card[*]}"
! ticked_as Zoom || fail "the tour ticked the call app before zoom read Dorediz Camera"
! check_button || fail_seen "the card at step 2 shows a button of the confirmation"
save_screen guide-zoom-step2
echo "zoom reads a camera: step 2 ringed at ${ring[0]},${ring[1]}"

# A click in the settings window, clear of the ring, raises it over the ring; the ring comes
# back in front (the manager's stacking, bottom to top).
ring_id=$(app_window_sized $((237 + 52)) $((34 + 52)))
ring_in_front() {
  local stacking
  stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | sed -n 's/.*# *//p' | tr -d ',')
  python3 -c '
import sys
order = [int(w, 16) for w in sys.argv[3].split()]
ring, settings = int(sys.argv[1], 0), int(sys.argv[2], 0)
sys.exit(0 if ring in order and settings in order and order.index(ring) > order.index(settings) else 1)' \
    "$ring_id" "$settings" "$stacking"
}
ring_in_front || fail_seen "the ring is not in front of the settings window"
xdotool mousemove --sync $((sf[0] + 700)) $((sf[1] + 60)) click 1
await 10 ring_in_front || fail_seen "the ring stayed behind the settings window after a click in it"
xdotool mousemove --sync 5 5
echo "a click in the settings window leaves the ring in front"

# Zoom picks Dorediz Camera as Zoom does, closing the old camera before it opens ours: the
# camera service names zoom's process among its clients.
card_height=$(geometry_of "$(card_panel)" | awk '{print $4}')
echo "camera desk-camera off" >&5
await_line "$work/zoom.out" '^stopped desk-camera' 10 || fail "zoom did not stop reading the desk camera"
echo "camera dorediz-camera" >&5
await_line "$work/zoom.out" '^reading dorediz-camera' 10 || fail "zoom did not start reading Dorediz Camera"
activity_names_zoom() {
  python3 - "$DOREDIZ_CONTROL_FOLDER/activity.json" "$zoom_pid" <<'PY'
import json, sys
try:
    document = json.load(open(sys.argv[1]))
except (OSError, ValueError):
    sys.exit(1)
clients = document.get("clients") or []
sys.exit(0 if document.get("active") and any(c.get("pid") == int(sys.argv[2]) for c in clients) else 1)
PY
}
await 30 activity_names_zoom || fail_seen "the activity document does not name zoom's process $zoom_pid"
echo "the activity document names zoom's process $zoom_pid"

# The tour ticks the call app under the name the card gives it, the mirror setting gets the
# dashed ring, and the card turns to its confirmation, which is of another height.
await 30 ticked_as Zoom || fail_seen "the tour did not tick the call app as Zoom"
ring_in_settings 467 506 182 19
! app_window_sized $((237 + 52)) $((34 + 52)) >/dev/null || fail_seen "step 2's ring stayed beside the mirror's"
card_turned() {
  local id
  id=$(card_panel) || return 1
  [ "$(geometry_of "$id" | awk '{print $4}')" != "$card_height" ] && card_beside
}
await 30 card_turned || fail_seen "the card did not turn to \"Zoom is using Dorediz Camera\": ${card[*]:-none}"
await 10 check_button || fail_seen "the card shows no \"Check Zoom\" button under its confirmation"
save_screen guide-zoom-live
echo "zoom reads Dorediz Camera: the tour ticked Zoom, the mirror ring at ${ring[0]},${ring[1]}"
