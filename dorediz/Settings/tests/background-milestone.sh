#!/usr/bin/env bash
# A background chosen in the running `dorediz`, end to end inside scripts/with-services
# (PipeWire, a throw-away keyring, Xvfb with openbox): dorediz-camera on the synthetic camera's
# photo shares the app's control folder. A person (xdotool) opens Settings from the rail, then
# Camera, picks "Picture" and types the astronaut picture's path into the dialog: "config.json"
# names the new "picture-….jpg" of the control folder's "background" folder, and the PipeWire
# camera shows that picture where the plain frame showed the wall. Then "Blur", with the
# strength dragged from 0.2 to 0.9 on the pattern camera: the background's edges soften.
# Window pictures and camera frames go to REVIEW_DIR/background-*.png.
#
# background-milestone.sh BIN_DIR SOURCE_DIR REVIEW_DIR. Exit 77 (skipped) without the tools.
set -euo pipefail
bin=$1
top=$2
review=$3

. "$top/dorediz/Shell/tests/app-needs.sh"
needs gst:jpegdec
astronaut=/usr/lib/python3/dist-packages/skimage/data/astronaut.png
[ -f "$astronaut" ] || skip "no astronaut picture (scikit-image)"

work_name=background
. "$top/tools/app-model-host/tests/milestone-work.sh"
. "$top/tools/app-model-host/tests/desktop-stand-ins.sh"
. "$top/tools/app-model-host/tests/camera-picture.sh"
mkdir -p "$review"

# One control folder for the app and the camera service: the service reads the background
# the app writes there.
export DOREDIZ_RUNTIME_FOLDER="$work/run" DOREDIZ_CONTROL_FOLDER="$work/control"
export DOREDIZ_CONFIG_FOLDER="$work/config" DOREDIZ_WORKSPACE="$work/workspace"
export DOREDIZ_LOG_STDERR=1
mkdir -p "$DOREDIZ_RUNTIME_FOLDER" "$DOREDIZ_CONTROL_FOLDER" "$DOREDIZ_CONFIG_FOLDER"
chmod 700 "$DOREDIZ_RUNTIME_FOLDER"
"$bin/dorediz-workspace" prepare "$DOREDIZ_WORKSPACE" >/dev/null || fail "the workspace could not be made"
# Signing in on the first screens: the desktop hands the callback to the running app.
sed -e "s|^Exec=.*|Exec=$bin/dorediz %u|" "$top/resources/desktop/com.revudizer.dorediz.desktop" \
  >"$applications/com.revudizer.dorediz.desktop"
export DOREDIZ_EXTRA_CA="$work/cas.pem"

camera= tap=
start_camera() {
  DOREDIZ_SYNTHETIC_CAMERAS="synthetic:$1?size=1280x720" "$bin/dorediz-camera" >>"$work/camera.log" 2>&1 &
  camera=$!
  pids+=("$camera")
  await_camera
  rm -f "$work/latest.rgb"
  tap_camera
  tap=${pids[-1]}
  await 30 test -e "$work/latest.rgb" || fail "the camera gave no frame"
}
stop_camera() {
  end_children "$camera" "$tap"
  await 20 eval '! has_node dorediz-camera' || fail "the camera did not stop"
}
start_camera photo
# The frames the camera gives while its settings still say "none".
sleep 1
cp "$work/latest.rgb" "$work/plain.rgb"
save_frame "$work/plain.rgb" "$review/background-plain.png"

# A returning user: the tour is behind them, so the sign-in leads to the shell.
echo '{"onboarding.stage":"done"}' >"$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json"
"$bin/dorediz" >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=($app)

. "$top/dorediz/Shell/tests/app-window.sh"
window_tools background

await 60 has_window || fail "the app showed no window"
past_first_run
win=$(window)
grab_window || fail "the window could not be read"

# Settings, 12 px above the rail's bottom; the page's navigation lists Account (selected, a
# raised row), Look, Calls and Camera, one pitch apart.
raised='#2b2b30' well='#141416'
click 38 $((height - 36))
entry=()
account_selected() {
  grab_window || return 1
  read -r -a entry < <(pixels block "$raised" 2 60 84 40 300 "$height") || return 1
  ((entry[3] - entry[1] > 16 && entry[3] - entry[1] < 60))
}
await 30 account_selected || fail_seen "Settings did not open on the account pane"
pitch=$((entry[3] - entry[1] + 1 + 4))
click 140 $((entry[1] + 3 * pitch + pitch / 2 - 2))
camera_selected() {
  local now
  grab_window || return 1
  read -r -a now < <(pixels block "$raised" 2 60 84 40 300 "$height") || return 1
  ((now[1] > entry[1] + 2 * pitch))
}
await 30 camera_selected || fail_seen "the Camera entry did not open the camera pane"
save_window background-camera-pane
echo "Settings and its camera pane are open"

# The mode picker: None (selected, the well's colour), then Blur and Picture on raised faces,
# at the right of the Background card's first row.
segments=()
find_segments() {
  local rows
  grab_window || return 1
  read -r -a rows < <(pixels blocks "$raised" 2 60 600 40 $((width - 20)) "$height" | head -n 1) || return 1
  read -r -a segments < <(pixels find "$raised" 2 600 "${rows[1]}" $((width - 20)) $((rows[3] + 1))) || return 1
  ((segments[2] - segments[0] > 80))
}
await 20 find_segments || fail_seen "the camera pane shows no background picker"
segmentY=$(((segments[1] + segments[3]) / 2))
blurX=$((segments[0] + (segments[2] - segments[0]) / 4))
pictureX=$((segments[2] - (segments[2] - segments[0]) / 4))
config() { cat "$DOREDIZ_CONTROL_FOLDER/config.json" 2>/dev/null || true; }
background() {
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("background", {}).get(sys.argv[2], ""))' \
    "$DOREDIZ_CONTROL_FOLDER/config.json" "$1" 2>/dev/null
}

# "Picture" with no picture yet opens the chooser; the path typed there and Return import it.
click "$pictureX" "$segmentY"
dialog() { xdotool search --onlyvisible --name '^A picture to put behind you on camera$' 2>/dev/null | head -n 1; }
has_dialog() { [ -n "$(dialog)" ]; }
await 30 has_dialog || fail_seen "\"Picture\" opened no picture chooser"
xdotool windowactivate --sync "$(dialog)" 2>/dev/null || xdotool windowfocus --sync "$(dialog)"
sleep 0.5  # the dialog's field takes the focus once it is shown
xdotool type --delay 10 "$astronaut"
xdotool key Return
image_named() { [[ $(background image) == picture-*.jpg ]] && [ "$(background mode)" = image ]; }
await 30 image_named || fail_seen "config.json names no picture: $(config)"
name=$(background image)
[ -f "$DOREDIZ_CONTROL_FOLDER/background/$name" ] || fail "the picture $name is not in the background folder"
[ "$(ls "$DOREDIZ_CONTROL_FOLDER/background")" = "$name" ] || fail "the background folder holds more than $name"
save_window background-picture-chosen
echo "the picture was chosen: config.json names $name"

# The stored picture at the camera tap's size, to compare the frames with.
gst-launch-1.0 -q filesrc location="$DOREDIZ_CONTROL_FOLDER/background/$name" ! jpegdec ! videoconvert ! videoscale ! \
  video/x-raw,format=RGB,width=640,height=360 ! filesink location="$work/stored.rgb" 2>>"$work/gst.log" ||
  fail "the stored picture could not be read"
# Where the plain frame shows the wall, in both upper corners (the person stands in the middle):
# "yes" when the newest frame shows the stored picture there and the plain frame did not.
wall() {
  python3 - "$work/plain.rgb" "$work/latest.rgb" "$work/stored.rgb" <<'PY'
import sys
plain, latest, stored = (open(p, "rb").read() for p in sys.argv[1:4])
def mean(data, x0, y0):
    sums = [0, 0, 0]
    for y in range(y0, y0 + 60):
        for x in range(x0, x0 + 60):
            for c in range(3):
                sums[c] += data[(y * 640 + x) * 3 + c]
    return [s / 3600 for s in sums]
def distance(a, b):
    return sum((p - q) ** 2 for p, q in zip(a, b)) ** 0.5
verdicts = []
for x0, y0 in ((10, 10), (570, 10)):
    want = mean(stored, x0, y0)
    verdicts.append(distance(mean(plain, x0, y0), want) > 40 and distance(mean(latest, x0, y0), want) < 30)
print("yes" if all(verdicts) else "no")
PY
}
picture_on_camera() { [ "$(wall)" = yes ]; }
await_every 0.1 30 picture_on_camera || fail_seen "the camera does not show the picture behind the person"
save_frame "$work/latest.rgb" "$review/background-picture.png"
echo "the camera shows the picture where the plain frame showed the wall"

# The blur on the pattern camera, whose bars give the background edges to soften.
stop_camera
start_camera pattern
# The call ended with the camera. The preview went off for this run while the call was on, so
# the preview box says "Preview off" over a "Turn preview on" button and the picker sits lower,
# until the app sees the new call and the box says "On a call" again: Blur is clicked once its
# raised face is back where it was.
blur_in_place() {
  local face
  grab_window || return 1
  read -r -a face < <(pixels find "$raised" 2 $((blurX - 20)) "${segments[1]}" $((blurX + 20)) $((segments[3] + 1))) ||
    return 1
  ((face[4] * 4 >= 41 * (segments[3] - segments[1] + 1) * 3))
}
blur_taken() {
  [ "$(background mode)" = blur ] && return 0
  blur_in_place || return 1
  click "$blurX" "$segmentY"
  sleep 0.5
  [ "$(background mode)" = blur ]
}
await 20 blur_taken || fail_seen "\"Blur\" did not reach config.json: $(config)"
# The strength slider: its filled part (brand) starts at the groove's left, 160 px in all.
groove=()
find_slider() {
  grab_window || return 1
  read -r -a groove < <(pixels find '#c6e64a' 40 $((width / 2)) $((segments[3] + 20)) $((width - 20)) $((segments[3] + 140))) ||
    return 1
  ((groove[2] - groove[0] > 10))
}
await 20 find_slider || fail_seen "\"Blur\" shows no strength slider"
sliderY=$(((groove[1] + groove[3]) / 2))
handle_at() { python3 -c "print(round(${groove[0]} + float('$1') * 155))"; }
# drag_strength TO: from the stored strength to TO in eight steps, then a pause for the save.
drag_strength() {
  local from to step
  from=$(handle_at "$(background strength)") to=$(handle_at "$1")
  win=$(window)
  xdotool mousemove --window "$win" "$from" "$sliderY" mousedown 1
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove --window "$win" $((from + (to - from) * step / 8)) "$sliderY"
    sleep 0.05
  done
  xdotool mouseup 1
  stored_near() { python3 -c "import sys; sys.exit(abs(float('$(background strength)') - $1) > 0.05)"; }
  await 20 stored_near "$1" || fail_seen "the strength stored is $(background strength), not $1"
}
# The edges along one row of the newest frame above the person: the sum of squared steps
# between neighbours, over five frames.
edges() {
  local sum=0 i
  for i in 1 2 3 4 5; do
    sum=$((sum + $(python3 - "$work/latest.rgb" <<'PY'
import sys
row = open(sys.argv[1], "rb").read()[90 * 640 * 3:91 * 640 * 3]
print(sum((row[i] - row[i + 3]) ** 2 for i in range(len(row) - 3)))
PY
    )))
    sleep 0.2
  done
  echo "$sum"
}
drag_strength 0.2
sleep 1  # the service reads its settings at most every 0.25 s
light=$(edges)
save_frame "$work/latest.rgb" "$review/background-blur-0.2.png"
drag_strength 0.9
blurrier() { (($(edges) * 10 < light * 8)); }
await 20 blurrier || fail_seen "the stronger blur did not soften the background (edges $light at 0.2, $(edges) at 0.9)"
save_frame "$work/latest.rgb" "$review/background-blur-0.9.png"
save_window background-blur
echo "the strength dragged from 0.2 to 0.9 softened the background on camera"

kill -TERM "$app"
for _ in $(seq 500); do kill -0 "$app" 2>/dev/null || break; sleep 0.02; done
! kill -0 "$app" 2>/dev/null || fail "the app did not quit on SIGTERM"
