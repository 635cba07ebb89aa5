#!/usr/bin/env bash
# Starting from Home with the `dorediz` program end to end inside scripts/with-services
# (PipeWire, a throw-away keyring, Xvfb with openbox): dorediz-camera on the synthetic camera
# sharing the app's control folder, the overlay host the app launches, the scripted model server
# behind the sign-in stand-in's backend table, which also lists one connected assistant. Signed
# in, Home shows its top bar, the hero composer with its starters, the getting-started list and
# the library; the "Agenda" starter picked and sent with Return switches to the Studio, where the
# reply's card is on the stage and on the PipeWire camera; back on Home the card's tile shows its
# thumbnail and its eye takes it off camera; the Connect page has the stand-in's assistant and
# the list marks "Connect Claude or ChatGPT" done; a consumer of the camera shows "On a call"
# and leaves only "Home" in the top bar; a LibreOffice .pptx dragged from another window onto
# the Decks section starts "Make a deck from this presentation." and, once the model's build
# ends, the deck's tile takes the empty section's place. Each state goes to
# REVIEW_DIR/home-*.png.
#
# home-milestone.sh BIN_DIR SOURCE_DIR REVIEW_DIR. Exit 77 (skipped) without the tools.
set -euo pipefail
bin=$1
top=$2
review=$3

. "$top/dorediz/Shell/tests/app-needs.sh"
needs secret-tool

work_name=home
. "$top/tools/app-model-host/tests/milestone-work.sh"
. "$top/tools/app-model-host/tests/desktop-stand-ins.sh"
. "$top/tools/app-model-host/tests/camera-picture.sh"
. "$top/tools/app-model-host/tests/scripted-host.sh"
. "$top/dorediz/Shell/tests/deck-drop.sh"
deck_drop_needs
mkdir -p "$review"

# The desktop starts the app itself for the sign-in callback, which it hands to the running one.
sed -e "s|^Exec=.*|Exec=$bin/dorediz %u|" "$top/resources/desktop/com.revudizer.dorediz.desktop" \
  >"$applications/com.revudizer.dorediz.desktop"
export DOREDIZ_EXTRA_CA="$work/cas.pem"

# The agent's reply to the starter: a flat magenta agenda card on camera.
cat >"$work/script.json" <<'JSON'
[{"responses": [{"type": "function_call", "call_id": "c1", "name": "write_cue",
  "arguments": "{\"id\":\"agenda\",\"name\":\"Agenda\",\"x\":240,\"y\":180,\"visible\":true,\"html\":\"<div class=\\\"card\\\" style=\\\"width:480px;height:320px;padding:0;border:none;border-radius:0;box-shadow:none;backdrop-filter:none;background:#ff00ff\\\"></div>\"}"}]},
 {"responses": "Added an agenda card."}]
JSON
# Then the presentation dropped on the Decks section: imported, built into one card, a reply.
make_test_pptx "$work/quarterly.pptx"
deck_build_script "$work/script.json" quarterly.pptx quarterly "Quarterly review" "$work/script.json"
scripted_agent "$work/script.json"
# One assistant already connected for the person the stand-in signs in.
echo "connect uid-ada conn-1 Claude" >&4

# One control folder for the app and the camera service: a real consumer makes the camera "in use".
export DOREDIZ_RUNTIME_FOLDER="$work/run" DOREDIZ_CONTROL_FOLDER="$work/control"
export DOREDIZ_CONFIG_FOLDER="$work/config" DOREDIZ_WORKSPACE="$work/workspace"
export DOREDIZ_SYNTHETIC_CAMERAS="synthetic:pattern?size=1280x720" DOREDIZ_LOG_STDERR=1
mkdir -p "$DOREDIZ_RUNTIME_FOLDER" "$DOREDIZ_CONTROL_FOLDER" "$DOREDIZ_CONFIG_FOLDER"
chmod 700 "$DOREDIZ_RUNTIME_FOLDER"
echo '{"onboarding.stage":"done"}' >"$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json"
"$bin/dorediz-workspace" prepare "$DOREDIZ_WORKSPACE" >/dev/null || fail "the workspace could not be made"

"$bin/dorediz-camera" >"$work/camera.log" 2>&1 &
pids+=($!)
await_camera
card() { magenta_card; }

"$bin/dorediz" >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=($app)

. "$top/dorediz/Shell/tests/app-window.sh"
pixels() { python3 "$top/dorediz/Studio/tests/studio-pixels.py" "$work/window.rgb" "$width" "$height" "$@"; }
runs() { python3 "$top/dorediz/Shell/tests/app-window-pixels.py" "$work/window.rgb" "$width" "$height" runs "$@"; }
fail_seen() {
  save_window home-milestone-failed || true
  fail "$@"
}
keys() { xdotool windowactivate --sync "$win" key --clearmodifiers "$@"; }
# The pointer parked on the rail, clear of hovers.
park() { xdotool mousemove --window "$win" 38 $((height / 2)); }

await 30 has_window || fail "the app showed no window"
past_first_run
win=$(window)
grab_window || fail "the window could not be grabbed"

bar='#222226' raised='#2b2b30' brand='#c6e64a' rail=76
# The rail's 44-px title-bar area starts under the menu bar; the pages' top bars line up with it.
railTop=
rail_up() {
  grab_window && railTop=$(runs 4 "$bar" | awk 'NR == 1 { print $1 }') && [ -n "$railTop" ] && ((railTop < 80))
}
await 30 rail_up || fail_seen "the window shows no rail"
await_line "$work/app.err" 'Sign-in completed' 30 || fail "the app did not finish the sign-in"
keys ctrl+1
park

# Home: the top bar's "Home" in ink at its leading edge, the composer card (the bar colour, at
# most 660 wide, centred in the content), its starter pills under it and, further down, the
# getting-started cards in the bar colour too.
composer=() pills=()
home_shows() {
  grab_window || return 1
  [ -n "$(pixels find '#ededf0' 40 $((rail + 8)) "$railTop" $((rail + 80)) $((railTop + 44)))" ] || return 1
  # Right of the middle, clear of the placeholder and of the send button.
  local across=$(((rail + width) / 2 + 260)) run
  read -r -a run < <(runs "$across" "$bar" | awk -v top="$railTop" '$1 > top + 44 && $2 - $1 >= 40 !done { print; done = 1 }') ||
    return 1
  ((${#run[@]} == 2)) || return 1
  read -r -a composer < <(pixels block "$bar" 2 300 "$rail" "${run[0]}" "$width" $((run[1] + 1))) || return 1
  read -r -a pills < <(pixels find "$raised" 2 "${composer[0]}" $((composer[3] + 4)) $((composer[2] + 1)) $((composer[3] + 80))) ||
    return 1
  ((composer[2] - composer[0] <= 662 && pills[3] - pills[1] >= 20 && pills[3] - pills[1] <= 28))
}
await 60 home_shows || fail_seen "Home shows no top bar, composer and starters"
# The list's progress bar beside "Your first call": the one run that long of the dark style's
# track under the starters (nothing is done yet, so none of it is filled).
checklist_shows() {
  grab_window && [ -n "$(pixels block '#141416' 4 120 "$rail" $((pills[3] + 24)) "$width" "$height")" ]
}
await 20 checklist_shows || fail_seen "Home shows no getting-started list under the composer"
# The top bar's trailing status while no call app has the camera: the dim dot and its line.
top_status() { pixels ink $((rail + 100)) $((railTop + 2)) $((width - 1)) $((railTop + 42)); }
[ -n "$(top_status)" ] || fail_seen "the top bar shows no camera status beside \"Home\""
# The 7-px dot leads the status: rows of five or more pixels of the dim grey in a row there.
read -r -a status < <(top_status)
read -r -a dot < <(pixels block '#9c9ca6' 12 5 $((status[0] - 1)) "$railTop" $((status[0] + 9)) $((railTop + 44))) &&
  ((dot[2] - dot[0] <= 9 && dot[3] - dot[1] >= 3 && dot[3] - dot[1] <= 8)) ||
  fail_seen "the top bar's status has no dim dot"
save_window home-milestone-signed-in
before=("${composer[@]}")
echo "Home shows the top bar, the composer with its starters and the getting-started list"

# The Connect page has the stand-in's assistant; back on Home the list has its step done.
keys ctrl+3
sleep 1
save_window home-milestone-connect
keys ctrl+1
park
step_done() {
  python3 - "$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json" <<'PY'
import json, sys
try:
    steps = json.load(open(sys.argv[1])).get("gettingStarted.steps", [])
except (OSError, ValueError):
    sys.exit(1)
if isinstance(steps, str):
    steps = json.loads(steps)
sys.exit(0 if "assistant" in steps else 1)
PY
}
await 30 step_done || fail_seen "the connected assistant did not mark its step done"
save_window home-milestone-assistant-done
echo "the connected assistant marked \"Connect Claude or ChatGPT\" done"

# The first starter is "Agenda": picked, its prompt fills the composer, and Return sends it.
home_shows || fail_seen "Home lost its composer"
click $((pills[0] + 20)) $(((pills[1] + pills[3]) / 2))
park
# The send button at the card's trailing end, lit once the draft can be sent.
filled() { grab_window && [ -n "$(pixels find "$brand" 3 "${composer[0]}" "${composer[1]}" "$width" $((composer[3] + 1)))" ]; }
await 20 filled || fail_seen "the Agenda starter did not fill the composer (the send button is not lit)"
save_window home-milestone-starter
keys Return
await_line "$work/model.out" '"path"' 60 || fail_seen "the message did not reach the model"
grep -q 'titled' "$work/model.out" || fail "the model's request does not hold the starter's prompt"

# The Studio: the synthetic camera on the stage, the reply's card on it and on the camera.
studio_shows() {
  grab_window && read -r -a frame < <(pixels frame "$rail" 0 "$width" $((height - 40))) && ((${#frame[@]} == 4)) &&
    [ -n "$(pixels find '#ff00ff' 40 "${frame[@]}")" ]
}
frame=()
await 60 studio_shows || fail_seen "sending from Home did not show the Studio with the reply's card"
# The camera's picture, read by a consumer of its own: from now on the camera is in use.
tap_camera
await_card shown 60 || fail_seen "the reply's card did not reach the camera"
save_window home-milestone-studio
cp "$work/window.rgb" "$work/studio.rgb"
save_frame "$work/latest.rgb" "$review/home-milestone-camera.png"
echo "sending the starter switched to the Studio and put the reply's card on the camera"

# Back on Home, the camera's reader makes the camera in use: the live notice ("On a call")
# comes above the hero, which moves down, and its 7-px dot is lit.
keys ctrl+1
park
notice_shows() {
  home_shows && ((composer[1] > before[1] + 40)) &&
    [ -n "$(pixels find "$brand" 8 "$rail" $((railTop + 44)) "$width" "${composer[1]}")" ]
}
await 60 notice_shows || fail_seen "a consumer of the camera did not show the live notice on Home"
# With the camera in use the top bar holds "Home" alone: no dot, no status line.
only_home() {
  grab_window && [ -n "$(pixels find '#ededf0' 40 $((rail + 8)) "$railTop" $((rail + 80)) $((railTop + 44)))" ] &&
    [ -z "$(top_status)" ]
}
await 20 only_home || fail_seen "the top bar kept its camera status while the camera is in use"
save_window home-milestone-on-a-call
echo "a consumer of the camera shows \"On a call\" on Home and leaves only \"Home\" in the top bar"

# Further down, the library: the card's tile with its magenta thumbnail and its lit eye.
thumb=() eye=()
tile_shows() {
  grab_window || return 1
  read -r -a thumb < <(pixels find '#ff00ff' 40 "$rail" $((railTop + 44)) "$width" "$height") || return 1
  ((thumb[4] > 200 && thumb[3] < height - 60)) || return 1
  read -r -a eye < <(pixels find "$brand" 40 "${thumb[0]}" "${thumb[3]}" $((thumb[2] + 120)) $((thumb[3] + 60))) ||
    return 1
  ((eye[4] > 10))
}
scrolled_to_tile() {
  tile_shows && return 0
  xdotool mousemove --window "$win" $(((rail + width) / 2)) $((height / 2)) click 5 click 5
  park
  sleep 0.3
  tile_shows
}
await_every 0.2 60 scrolled_to_tile || fail_seen "Home's library shows no tile of the card with its eye lit"
save_window home-milestone-tile
click $(((eye[0] + eye[2]) / 2)) $(((eye[1] + eye[3]) / 2))
park
await_card empty 30 || fail_seen "the tile's eye did not take the card off camera"
! "$bin/dorediz-workspace" on-camera "$DOREDIZ_WORKSPACE" 2>/dev/null | grep -q agenda ||
  fail_seen "the workspace still has the card on camera"
save_window home-milestone-eye-off
echo "the card's tile shows its thumbnail and its eye took it off camera"

# The Decks section, above the cues, has no deck yet: its dashed drop zone.
zone=()
zone_shown() {
  grab_window && read -r -a zone < <(deck_drop_zone "$rail" $((railTop + 44)) "$width" "$height") &&
    ((${#zone[@]} == 4 && zone[2] - zone[0] > 300))
}
scrolled_to_zone() {
  zone_shown && return 0
  xdotool mousemove --window "$win" $(((rail + width) / 2)) $((height / 2)) click 4
  park
  sleep 0.3
  zone_shown
}
await_every 0.2 60 scrolled_to_zone || fail_seen "Home's Decks section shows no drop zone"
save_window home-milestone-no-decks
# The .pptx dragged from another window and dropped on the zone: the turn goes to the model
# with the file, the conversation records it and the Studio shows it.
drop_deck_on $(((zone[0] + zone[2]) / 2)) $(((zone[1] + zone[3]) / 2)) "$work/quarterly.pptx" home-milestone
grep 'Make a deck from this presentation\.' "$work/model.out" | grep -q 'quarterly\.pptx' ||
  fail "the model's request does not name the dropped file"
asked() {
  python3 - "$DOREDIZ_WORKSPACE/conversation.jsonl" <<'PY'
import json, sys
try:
    lines = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
except (OSError, ValueError):
    sys.exit(1)
sys.exit(0 if any(e.get("kind") == "user" and e.get("text") == "Make a deck from this presentation." for e in lines) else 1)
PY
}
await 20 asked || fail "the conversation does not hold \"Make a deck from this presentation.\""
pane=$((width - 340))
pane_changed() { grab_window && (($(pixels differs "$work/studio.rgb" "$pane" 90 "$width" $((height - 100))) > 200)); }
await 30 pane_changed || fail_seen "the Studio's conversation does not show the dropped deck's turn"
save_window home-milestone-deck-asked
echo "the dropped .pptx started \"Make a deck from this presentation.\""

# Once the build ends, Home's Decks section holds the deck's tile in place of the zone.
await_deck_build || fail_seen "the deck's build did not come back to the model"
keys ctrl+1
park
# The Decks section is the one right above the Cues, whose tile is the card's magenta picture.
deck_tile_shows() {
  local card
  grab_window || return 1
  read -r -a card < <(pixels find '#ff00ff' 40 "$rail" $((railTop + 44)) "$width" "$height") || return 1
  ((card[4] > 200)) && deck_tile $((zone[0] - 16)) $((card[1] - 400)) $((zone[2] + 16)) $((card[1] - 30))
}
scrolled_to_deck_tile() {
  deck_tile_shows && return 0
  xdotool mousemove --window "$win" $(((rail + width) / 2)) $((height / 2)) click 5
  park
  sleep 0.3
  deck_tile_shows
}
await_deck_tile quarterly "Quarterly review" scrolled_to_deck_tile ||
  fail_seen "Home's Decks section shows no tile of the built deck"
[ -z "$(pixels find '#ff00ff' 40 "${deck_tile_at[@]}")" ] || fail_seen "the tile found is the card's, not the deck's"
save_window home-milestone-deck-tile
echo "the built deck's tile shows in the Decks section"

kill -TERM "$app"
for _ in $(seq 500); do kill -0 "$app" 2>/dev/null || break; sleep 0.02; done
! kill -0 "$app" 2>/dev/null || fail "the app did not quit on SIGTERM"
echo "Home: signed in, a starter sent to the Studio, the tile's eye, the assistant's step, the call notice and a dropped deck"
