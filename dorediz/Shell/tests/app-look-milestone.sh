#!/usr/bin/env bash
# The `dorediz` program end to end, inside scripts/with-services (PipeWire, a throw-away
# keyring, Xvfb with openbox): with a throw-away home it shows its sign-in screen; a returning
# user signs in there through the desktop and the sign-in stand-in, and the window shows the
# rail (Home selected) and registers its tray item; a person (xdotool) opens Settings from the
# rail, opens Look and picks Dark. style.md then names dark, the page is recomposed and the card on the PipeWire camera
# turns dark; Ctrl+Z with no text focused undoes the switch and the camera shows glass again.
# Window and camera pictures go to REVIEW_DIR/app-window-*.png.
#
# app-look-milestone.sh BIN_DIR SOURCE_DIR REVIEW_DIR. Exit 77 (skipped) without the tools.
set -euo pipefail
bin=$1
top=$2
review=$3

for tool in xdg-open xdg-mime xdotool secret-tool python3 gst-launch-1.0 pw-cli; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: no $tool"; exit 77; }
done
[ "${DOREDIZ_KEYRING:-}" = 1 ] || { echo "SKIPPED: no throw-away keyring"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "SKIPPED: no X display"; exit 77; }
[ -S "$XDG_RUNTIME_DIR/pipewire-0" ] || { echo "SKIPPED: no PipeWire"; exit 77; }
for element in pipewiresrc ximagesrc; do
  gst-inspect-1.0 "$element" >/dev/null 2>&1 || { echo "SKIPPED: no $element"; exit 77; }
done

work_name=app-look
. "$top/tools/app-model-host/tests/milestone-work.sh"
. "$top/tools/app-model-host/tests/desktop-stand-ins.sh"
. "$top/tools/app-model-host/tests/camera-picture.sh"
mkdir -p "$review"

# The desktop starts the app itself for the sign-in callback, which it hands to the running one.
sed -e "s|^Exec=.*|Exec=$bin/dorediz %u|" "$top/resources/desktop/com.revudizer.dorediz.desktop" \
  >"$applications/com.revudizer.dorediz.desktop"
export DOREDIZ_EXTRA_CA="$work/cas.pem"

# The tray and the settings portal of the desktop.
mkfifo "$work/tray.in"
"$bin/desktop-standin" --tray <"$work/tray.in" >"$work/tray.out" 2>"$work/tray.err" &
pids+=($!)
exec 5>"$work/tray.in"
await_line "$work/tray.out" '^ready$' 20 || fail "the desktop stand-in did not start"

# The app's folders; the camera service keeps its own control folder, so the activity the app
# reads is fake-extension's.
export DOREDIZ_RUNTIME_FOLDER="$work/run" DOREDIZ_CONTROL_FOLDER="$work/control"
export DOREDIZ_CONFIG_FOLDER="$work/config" DOREDIZ_WORKSPACE="$work/workspace"
export DOREDIZ_LOG_STDERR=1
mkdir -p "$DOREDIZ_RUNTIME_FOLDER" "$DOREDIZ_CONTROL_FOLDER" "$DOREDIZ_CONFIG_FOLDER" "$work/camera-control"
chmod 700 "$DOREDIZ_RUNTIME_FOLDER"
# A returning user: the tour was done before the sign-out.
echo '{"onboarding.stage":"done"}' >"$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json"

# One card on camera in the base look's own colours.
cat >"$work/card.html" <<'HTML'
<div class="card" style="width:480px;height:320px"><h2>Agenda</h2></div>
HTML
"$bin/dorediz-workspace" prepare "$DOREDIZ_WORKSPACE" >/dev/null || fail "the workspace could not be made"
"$bin/dorediz-workspace" write-cue "$DOREDIZ_WORKSPACE" agenda "$work/card.html" --name Agenda --x 240 --y 180 \
  --visible >"$work/workspace.log" 2>&1 || fail "the card could not be written"
"$bin/dorediz-workspace" set-on-camera "$DOREDIZ_WORKSPACE" agenda on >>"$work/workspace.log" 2>&1 ||
  fail "the card could not be put on camera"

DOREDIZ_CONTROL_FOLDER="$work/camera-control" DOREDIZ_SYNTHETIC_CAMERAS="synthetic:pattern?size=1280x720" \
  "$bin/dorediz-camera" >"$work/camera.log" 2>&1 &
pids+=($!)
await_camera
tap_camera
: >"$work/clients"
"$bin/fake-extension" --clients "$work/clients" --folder "$DOREDIZ_CONTROL_FOLDER" >"$work/extension.log" 2>&1 &
pids+=($!)

"$bin/dorediz" >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=($app)

. "$(dirname "$0")/app-window.sh"
# pixels.py: questions about the newest window picture, answered from its bytes.
pixels() { python3 "$(dirname "$0")/app-window-pixels.py" "$work/window.rgb" "$width" "$height" "$@"; }

await 30 has_window || fail "the app showed no window"
win=$(window)
past_first_run
await_line "$work/app.err" 'Sign-in completed' 10 || fail "the app did not finish the sign-in"
await_line "$work/tray.out" '^registered ' 30 || fail "the app registered no tray item"
echo "the window is up and the tray item registered"

# The rail: its 44-px title-bar area under the menu bar, then Home; Settings 12 px above the bottom.
bar='#222226' raised='#2b2b30' brand='#c6e64a'
is() { [ "$(pixels near "$1" "$2" "$3")" = yes ]; }
rail_shows() {
  grab_window || return 1
  railTop=$(pixels runs 4 "$bar" | head -n 1 | cut -d' ' -f1)
  [ -n "$railTop" ] && [ "$railTop" -lt 80 ] || return 1
  homeY=$((railTop + 44 + 4 + 24)) settingsY=$((height - 12 - 24))
  if [ "$1" = home ]; then
    is 10 "$homeY" "$raised" && is 10 "$settingsY" "$bar"
  else
    is 10 "$homeY" "$bar" && is 10 "$settingsY" "$raised"
  fi
}
await 30 rail_shows home || fail "the rail does not show Home selected"
save_window app-window-milestone-home

# The card on camera: glass lets the colour bars show through, darker; dark is charcoal.
card() {
  python3 - "$work/latest.rgb" "${glass:-}" <<'PY'
import os, sys
if not os.path.exists(sys.argv[1]):
    print("none"); sys.exit()
data = open(sys.argv[1], "rb").read()
def mean(x0, y0, x1, y1):
    sums, n = [0, 0, 0], 0
    for y in range(y0, y1):
        for x in range(x0, x1):
            i = (y * 640 + x) * 3
            for c in range(3):
                sums[c] += data[i + c]
            n += 1
    return [s // n for s in sums]
# Inside the card (240, 180, 480, 320) on the 1920 x 1080 canvas, at a third, clear of its
# title: over the yellow bar and over the cyan one.
yellow, cyan = mean(90, 110, 130, 150), mean(180, 110, 220, 150)
sample = " ".join(str(v) for v in yellow + cyan)
if sys.argv[2]:
    glass = [int(v) for v in sys.argv[2].split()]
    if all(abs(a - b) <= 12 for a, b in zip(yellow + cyan, glass)):
        print("glass"); sys.exit()
elif min(yellow[0], yellow[1]) > yellow[2] + 40 and max(yellow) < 160 and min(cyan[1], cyan[2]) > cyan[0] + 40:
    print("glass " + sample); sys.exit()
neutral = all(max(p) - min(p) < 20 and max(p) < 70 for p in (yellow, cyan))
print("dark" if neutral else "other " + sample)
PY
}
# The glass sample is the very reading that was recognised as glass: a second reading can
# catch a frame in between and would leave no numbers to compare with.
card_starts_glass() {
  local reading
  reading=$(glass='' card)
  [[ $reading == "glass "* ]] && glass=${reading#glass }
}
glass=
await_every 0.1 60 card_starts_glass || fail "the glass card did not reach the camera (it shows $(glass='' card))"
save_frame "$work/latest.rgb" "$review/app-window-camera-glass.png"

# Settings from the rail.
xdotool mousemove --window "$win" 38 "$settingsY" click 1
await 30 rail_shows settings || fail "the rail did not open Settings"
save_window app-window-milestone-settings

# The account pane first, signed in since the sign-in screen.
account_entry() { pixels runs 100 "$raised" | awk -v top="$railTop" '$1 > top + 44 { print; exit }'; }
read -r entryTop entryBottom < <(account_entry) || fail "the settings page shows no selected pane"
save_window app-window-milestone-signed-in

# Look, the next entry: the current look (glass) wears the brand outline; Dark is the button
# below and to the right of it.
xdotool mousemove --window "$win" 140 $((entryBottom + 4 + (entryBottom - entryTop + 1) / 2)) click 1
current_look() { grab_window && pixels find "$brand" 300 $((railTop + 44)) "$width" "$height"; }
has_current_look() { [ -n "$(current_look)" ]; }
await 20 has_current_look || true
read -r left upper right lower < <(current_look) || fail "the look pane shows no current look"
darkX=$((right + 13 + (right - left) / 2)) darkY=$((lower + 14 + (lower - upper) / 2))
save_window app-window-look
version() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["styleVersion"])' "$DOREDIZ_RUNTIME_FOLDER/cues.json"; }
before=$(version)
xdotool mousemove --window "$win" "$darkX" "$darkY" click 1
await 20 line_in "$DOREDIZ_WORKSPACE/style.md" '^base: dark$' || fail "style.md does not name dark: $(cat "$DOREDIZ_WORKSPACE/style.md")"
recomposed() { [ "$(version)" != "$before" ]; }
await 20 recomposed || fail "the page was not recomposed"
await_card dark 30 || fail "the card on camera did not turn dark (it shows $(card))"
dark_is_current() {
  local l u r b
  read -r l u r b < <(current_look) || return 1
  ((l > right && u > lower))
}
await 20 dark_is_current || fail "the look pane does not show Dark as the current look"
save_window app-window-look-dark
save_frame "$work/latest.rgb" "$review/app-window-camera-dark.png"
echo "picked Dark: style.md names dark, the page was recomposed, the card on camera is dark"

# Ctrl+Z with the look button focused, no text: the switch is undone.
xdotool windowactivate --sync "$win" key --clearmodifiers ctrl+z
await 20 line_in "$DOREDIZ_WORKSPACE/style.md" '^base: glass$' || fail "Ctrl+Z did not bring glass back: $(cat "$DOREDIZ_WORKSPACE/style.md")"
await_card glass 30 || fail "the camera did not show the glass card again (it shows $(card))"
save_window app-window-look-undone
save_frame "$work/latest.rgb" "$review/app-window-camera-undone.png"
echo "Ctrl+Z undid the look switch and the camera shows glass again"

kill -TERM "$app"
for _ in $(seq 500); do kill -0 "$app" 2>/dev/null || break; sleep 0.02; done
! kill -0 "$app" 2>/dev/null || fail "the app did not quit on SIGTERM"
# The quit is quiet: the toolkit has nothing to warn of.
! grep -q 'QObject::connect' "$work/app.err" || fail "the quit printed a Qt warning: $(grep 'QObject::connect' "$work/app.err")"
