#!/usr/bin/env bash
# A new user's first day with the `dorediz` program end to end, inside scripts/with-services
# (PipeWire, WirePlumber, a throw-away keyring, Xvfb with openbox), every backend through its
# stand-in: started with empty folders, signed in through the browser round trip, then
# "Add an agenda" typed in Home's composer comes back from the scripted model server as a live
# agenda on the Studio's stage and on the PipeWire camera; a LibreOffice .pptx dropped on
# Home's Decks section becomes a deck whose first slide Page Down puts on camera; in a call (a
# camera reader named zoom) espeak-ng speech through a virtual microphone moves the agenda on;
# the Google stand-in's calendar call is offered by the reminder at its start; Ctrl+Q ends every
# process the app started and the workspace keeps the cues and the deck. Each step checks the
# stored state and the camera's picture; pictures go to REVIEW_DIR/*.png.
#
# first-day-milestone.sh BIN_DIR SOURCE_DIR REVIEW_DIR [CALL_MINUTES]. Exit 77 (skipped) without
# the tools.
set -euo pipefail
bin=$1
top=$2
review=$3

. "$top/dorediz/Shell/tests/app-needs.sh"
needs secret-tool espeak-ng pw-play pw-link pw-metadata soffice
/usr/bin/python3 -c 'import uno' 2>/dev/null || skip "no LibreOffice UNO bridge"
[ -f /usr/share/pocketsphinx/model/en-us/en-us.lm.bin ] || skip "no PocketSphinx model"

# The tour's own steps when they are there; without them the person comes back past the tour.
tour_steps="$top/dorediz/Onboarding/Views/tests/tour-steps.sh"
tour_later_steps="$top/dorediz/Onboarding/Views/tests/tour-later-steps.sh"
if [ -f "$tour_steps" ] && [ -f "$tour_later_steps" ]; then fresh=1; else fresh=0; fi

# The calendar call starts this many minutes after the stand-in does: past everything before it
# (about three minutes under a loaded suite; a slower build gives more).
call_minutes=$((fresh ? ${4:-8} : 5))
call_title="Team sync"

# The live service behind the sign-in stand-in: the agenda's shape, and its rule moves the
# agenda to the item a line names.
work_name=first-day
mkdir -p "$XDG_RUNTIME_DIR"
live_json=$(mktemp "$XDG_RUNTIME_DIR/first-day-live.XXXXXX")
cat >"$live_json" <<'JSON'
{"config": {"questions": {"agendaNow": "Which agenda item is being discussed now?",
   "agendaOn": "Is this item being discussed?", "itemState": "Has this item reached {state}?",
   "itemStateRule": "Moves to {state} once someone says so",
   "otherChange": "Does this change the decision summary?"},
  "thresholds": {"agendaPick": 0.9, "agendaSure": 0.9, "state": 0.9, "otherChange": 0.7},
  "speakers": "you: {user}; them: the client"},
 "always": {"shape": {"json": {"cues": [{"id": "agenda", "shape": "agenda",
   "states": ["todo", "active", "done"], "active_state": "active", "done_state": "done",
   "initial_state": "todo"}]}}}}
JSON
signin_options=(--live "$live_json")
# The speech service the app listens through (PocketSphinx behind a WebSocket), which the
# sign-in stand-in names with the listening credential.
speech_out=$(mktemp "$XDG_RUNTIME_DIR/first-day-speech.XXXXXX")
speech_ca=$(mktemp "$XDG_RUNTIME_DIR/first-day-speech-ca.XXXXXX")
"$bin/speech-standin" --ca "$speech_ca" --recognise >"$speech_out" 2>/dev/null &
speech_pid=$!
for _ in $(seq 1500); do grep -q '^url ' "$speech_out" 2>/dev/null && break; sleep 0.02; done
speech_url=$(sed -n 's/^url //p' "$speech_out")
[ -n "$speech_url" ] || { kill "$speech_pid"; echo "FAILED: the speech stand-in did not start"; exit 1; }
signin_options+=(--speech "$speech_url")
google_options=(--event "$call_title@$call_minutes")
app_tools=(pw-cli espeak-ng)
stand_ins_started=$(date +%s)
. "$top/dorediz/Shell/tests/app-milestone-start.sh"
rm -f "$live_json" "$speech_out"
pids+=("$speech_pid")
cat "$speech_ca" >>"$work/cas.pem"
rm -f "$speech_ca"
if ((fresh)); then
  # The first stages' config_value (JSON "null" for a missing key) serves the later ones too.
  . "$tour_later_steps"
  . "$tour_steps"
fi
# The app reads the calendar and Drive from Google's stand-in.
export DOREDIZ_GOOGLE_ORIGIN="$google_origin"
. "$top/tools/app-model-host/tests/camera-picture.sh"
. "$top/tools/app-model-host/tests/call-voices.sh"
. "$top/dorediz/Shell/tests/deck-drop.sh"
export DOREDIZ_SYNTHETIC_CAMERAS="synthetic:pattern?size=1280x720" DOREDIZ_ANALYTICS_DEBUG=1
rail=76 bar='#222226' raised='#2b2b30' brand='#c6e64a'

# --- What the steps read.

# stored_value KEY: the app's stored value of KEY as JSON, nothing when it has none.
stored_value() {
  python3 - "$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json" "$1" <<'PY'
import json, sys
try:
    table = json.load(open(sys.argv[1]))
except (OSError, ValueError):
    sys.exit()
if sys.argv[2] in table:
    print(json.dumps(table[sys.argv[2]]))
PY
}
# camera_colour X Y W H: "red", "green", "blue", "yellow" or "other" for the middle of that box
# of the 1920 x 1080 canvas in the camera's newest frame (640 x 360), "none" before the first.
camera_colour() {
  python3 - "$work/latest.rgb" "$@" <<'PY'
import os, sys
if not os.path.exists(sys.argv[1]):
    print("none"); sys.exit()
data = open(sys.argv[1], "rb").read()
x, y, w, h = (int(v) / 3 for v in sys.argv[2:6])
sums, n = [0, 0, 0], 0
# Its lower right, clear of the item's name and of a slide card over its top left.
for py in range(int(y + h * 0.7), int(y + h * 0.9)):
    for px in range(int(x + w * 0.65), int(x + w * 0.9)):
        i = (py * 640 + px) * 3
        for c in range(3):
            sums[c] += data[i + c]
        n += 1
r, g, b = (s // n for s in sums)
names = {"red": (255, 0, 0), "green": (0, 255, 0), "blue": (0, 0, 255), "yellow": (255, 255, 0)}
print(next((k for k, v in names.items() if all(abs(a - e) < 40 for a, e in zip((r, g, b), v))), "other"))
PY
}
camera_shows() { [ "$(camera_colour "${@:2}")" = "$1" ]; }
await_camera_colour() {
  local want=$1 seconds=$2
  shift 2
  await_every 0.1 "$seconds" camera_shows "$want" "$@"
}
# cue_state ID N: the state of item N of the live cue's data in the workspace.
cue_state() {
  python3 - "$DOREDIZ_WORKSPACE/cues/$1/data.json" "$2" <<'PY'
import json, sys
try:
    print(json.load(open(sys.argv[1]))["items"][int(sys.argv[2])]["state"])
except (OSError, ValueError, KeyError, IndexError, TypeError):
    print("none")
PY
}
on_camera() { "$bin/dorediz-workspace" on-camera "$DOREDIZ_WORKSPACE" 2>/dev/null | grep -qw "$1"; }
keys() { to_window key --clearmodifiers "$@"; }
park() { xdotool mousemove --window "$(window)" 38 $((height / 2)); }
requests() { grep -c '"method"' "$work/model.out" 2>/dev/null || true; }
# save_screen NAME: the whole display for review as $review/NAME.png (the app's other windows).
save_screen() {
  local size w h
  size=$(xdotool getdisplaygeometry) && w=${size% *} h=${size#* }
  gst-launch-1.0 -q ximagesrc num-buffers=1 use-damage=false show-pointer=false ! videoconvert ! \
    "video/x-raw,format=RGB,width=$w,height=$h" ! filesink location="$work/screen.tmp" 2>>"$work/grab.log" &&
    mv "$work/screen.tmp" "$work/screen.rgb" &&
    python3 "$top/dorediz/Shell/tests/app-window-pixels.py" "$work/screen.rgb" "$w" "$h" save "$review/$1.png" &&
    echo "Picture for review: $review/$1.png"
}

# --- The run's parts.

# The agent's turns for "Add an agenda": the live agenda (the whole card in the colour of its
# active item: red, green, blue), then a reply. The dropped presentation's turns follow them
# (deck_build_script).
agenda_box=(240 180 480 320)
day_script() {
  python3 - <<'PY'
import json
agenda = ('<div class="card" style="width:480px;height:320px;padding:0;border:none;border-radius:0;'
          'box-shadow:none;backdrop-filter:none">'
          '<div class="row" style="width:480px;height:320px;background:#ff0000;font:bold 40px sans-serif;color:#ffffff;'
          'display:flex;align-items:center;justify-content:center"></div>'
          '<script>const root = document.currentScript.closest(".cue");'
          'dorediz.onData(root, (data) => { const colours = ["#ff0000", "#00ff00", "#0000ff"];'
          'const items = data.items || []; const at = items.findIndex((item) => item.state === "active");'
          'const row = root.querySelector(".row"); row.style.background = at < 0 ? "transparent" : colours[at];'
          'row.textContent = at < 0 ? "" : items[at].text; });</script></div>')
items = {"items": [{"text": "Welcome", "state": "active"}, {"text": "Budget", "state": "todo"},
                   {"text": "Hiring plan", "state": "todo"}]}
write_agenda = {"id": "agenda", "name": "Agenda", "x": 240, "y": 180, "visible": True, "html": agenda,
                "data": json.dumps(items), "live_task": "Keep the active item on what is being discussed"}
call = {"type": "function_call", "call_id": "agenda-1", "name": "write_cue", "arguments": json.dumps(write_agenda)}
print(json.dumps([{"responses": [call]}, {"responses": "Added an agenda card."}]))
PY
}

# day_services: the deck LibreOffice writes, the scripted model's turns (the tour's, then the
# day's), the audio devices and the camera service: for a new user the tour's, which the app
# adds as a user unit; past the tour the test's own, with the tour done.
day_services() {
  make_test_pptx "$work/quarterly.pptx"
  if ((fresh)); then
    tour_analytics_standin
    # The tour's script holds its stages' turns, the interview's among them.
    tour_services
    cp "$work/script.json" "$work/tour-script.json"
  else
    echo '[]' >"$work/tour-script.json"
    test_audio_devices
    printf '{"onboarding.stage":"done"}\n' >"$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json"
    "$bin/dorediz-camera" >"$work/camera.log" 2>&1 &
    pids+=($!)
    await_camera
  fi
  day_script >"$work/agenda-script.json"
  python3 - "$work/tour-script.json" "$work/agenda-script.json" >"$work/before-deck.json" <<'PY'
import json, sys
print(json.dumps(json.load(open(sys.argv[1])) + json.load(open(sys.argv[2]))))
PY
  deck_build_script "$work/day-script.json" quarterly.pptx quarterly "Quarterly review" "$work/before-deck.json"
  scripted_agent "$work/day-script.json"
}

# day_start: the app with its quit mark, which its children inherit.
quit_mark="DOREDIZ_FIRST_DAY_MARK=$$"
day_start() {
  env "$quit_mark" "$bin/dorediz" >"$work/app.out" 2>"$work/app.err" &
  app=$!
  pids+=($app)
  . "$top/dorediz/Shell/tests/app-window.sh"
  window_tools first-day
  await 60 has_window || fail "the app showed no window"
  save_window first-day-start || true
}

# day_sign_in: the sign-in screen's browser round trip, then the tour (or, past it, the shell).
day_sign_in() {
  await 30 has_google_button || fail "the app shows no sign-in screen"
  save_window first-day-sign-in
  sign_in_on_screen
  await_line "$work/app.err" 'Sign-in completed' 30 || fail "the app did not finish the sign-in"
  if ((fresh)); then
    tour_setup
    tour_cues
    tour_practice
    tour_call_app
    tour_next_call
    echo "the tour ran from the setup checklist to Studio"
  fi
  await 60 shows_shell || fail_seen "the shell did not follow the sign-in"
  [ "$(stored_value onboarding.stage)" = '"done"' ] || fail_seen "the tour is not done: $(stored_value onboarding.stage)"
  save_window first-day-shell
  echo "signed in through the browser; the shell shows"
}

# day_agenda: "Add an agenda" typed in Home's composer reaches the model; the reply's live
# agenda is in the workspace, on the Studio's stage and on the camera, "Welcome" active (red).
day_agenda() {
  keys ctrl+1
  park
  await 60 home_composer || fail_seen "Home shows no composer"
  save_window first-day-home
  click $((composer[0] + 80)) $(((composer[1] + composer[3]) / 2))
  # The window that has the keyboard as the words are typed, for a failure: typing reaches only
  # the focused one.
  local focused
  focused=$(xdotool getwindowfocus getwindowname 2>/dev/null) || focused=none
  xdotool type --delay 30 "Add an agenda"
  xdotool key Return
  # The model server also logs the tour's requests: this one is the request holding the words.
  await_line "$work/model.out" 'Add an agenda' 60 ||
    fail_seen "the typed words did not reach the model (typed into the window \"$focused\")"
  # The reply's agenda takes the place of the sample workspace's own.
  agenda_written() { grep -qs '"Hiring plan"' "$DOREDIZ_WORKSPACE/cues/agenda/data.json" && on_camera agenda; }
  await 30 agenda_written || fail_seen "the workspace has no agenda of the reply on camera"
  # Where the workspace placed it (clear of the cards already there).
  read -r -a agenda_box < <(python3 -c 'import json, sys; c = json.load(open(sys.argv[1])); print(c["x"], c["y"], 480, 320)' \
    "$DOREDIZ_WORKSPACE/cues/agenda/cue.json") || fail "the agenda's record cannot be read"
  [ "$(cue_state agenda 0)" = active ] || fail "the agenda's first item is not active"
  tap_camera
  await_camera_colour red 120 "${agenda_box[@]}" ||
    fail_seen "the agenda did not reach the camera (it shows $(camera_colour "${agenda_box[@]}"))"
  studio_red() { grab_window && [ -n "$(pixels find "#ff0000" 40 $((rail + 232)) 0 $((width - 340)) "$height")" ]; }
  await 60 studio_red || fail_seen "the Studio's stage shows no agenda"
  save_window first-day-studio-agenda
  save_frame "$work/latest.rgb" "$review/first-day-camera-agenda.png"
  echo "\"Add an agenda\" came back as a live agenda on the stage and the camera"
}

# frames_differ A B: how many pixels of two camera frames differ (by more than 40) outside the
# agenda's box.
frames_differ() {
  python3 - "$1" "$2" "${agenda_box[@]}" <<'PY'
import sys
a, b = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
x0, y0, w, h = (int(v) // 3 for v in sys.argv[3:7])
count = 0
for y in range(360):
    for x in range(640):
        if x0 <= x < x0 + w and y0 <= y < y0 + h:
            continue
        i = (y * 640 + x) * 3
        if max(abs(a[i + c] - b[i + c]) for c in range(3)) > 40:
            count += 1
print(count)
PY
}

# day_deck: the .pptx dragged from another window onto the Studio library's Decks section starts
# the deck's turn; once the model's build ends the deck is in the workspace and in the library,
# where a click opens it, and Page Down puts its first slide on camera.
day_deck() {
  local lines=() changed library=232
  keys ctrl+2
  park
  grab_window || fail "the window could not be read"
  cp "$work/window.rgb" "$work/library-before.rgb"
  save_window first-day-no-decks
  # The Decks section's "Drop a PowerPoint or PDF here" under its heading.
  drop_deck_on $((rail + library / 2)) 100 "$work/quarterly.pptx" first-day
  grep 'Make a deck from this presentation\.' "$work/model.out" | grep -q 'quarterly\.pptx' ||
    fail "the model's request does not name the dropped file"
  await_line "$work/model.out" '"call_id":"deck-2"' 120 || fail_seen "the deck's build did not come back to the model"
  await_every 0.5 60 deck_built quarterly "Quarterly review" || fail_seen "the workspace holds no built deck"
  # The deck's row: the first line of text under the section's heading, once the section changed.
  deck_row() {
    grab_window &&
      (($(pixels differs "$work/library-before.rgb" $((rail + 8)) 80 $((rail + library - 8)) 130) > 100)) &&
      read -r -a lines < <(pixels lines $((rail + 8)) 56 $((rail + library - 40)) 140 | sed -n 2p) &&
      ((${#lines[@]} == 2))
  }
  await 30 deck_row || fail_seen "the library shows no deck"
  save_window first-day-deck-in-library
  ! grep -qs quarterly "$DOREDIZ_WORKSPACE/slide.json" || fail "the deck's slide is on camera before Page Down"
  click $((rail + 40)) $(((lines[0] + lines[1]) / 2))
  park
  opened() { grep -q '"deck_opened"\|deck_opened' "$work/app.err"; }
  await 20 opened || fail_seen "a click on the deck's row did not open it"
  save_window first-day-deck-open
  cp "$work/latest.rgb" "$work/before-slide.rgb"
  keys Next
  await 20 eval 'grep -qs quarterly "$DOREDIZ_WORKSPACE/slide.json"' || fail_seen "Page Down put no slide on camera"
  slide_shows() { changed=$(frames_differ "$work/before-slide.rgb" "$work/latest.rgb") && ((changed > 3000)); }
  await_every 0.2 30 slide_shows || fail_seen "the first slide did not reach the camera ($changed pixels changed)"
  save_window first-day-slide-on-camera
  save_frame "$work/latest.rgb" "$review/first-day-camera-slide.png"
  echo "the dropped presentation became a deck; Page Down put its first slide on camera ($changed pixels changed)"
}

# day_call_speech: a reader named zoom takes the camera, the call starts and listening with it;
# the far side and the person speak, and the live follower moves the agenda to "Budget" in the
# workspace and on camera (green). The call ends with zoom.
day_call_speech() {
  mkdir -p "$work/apps"
  cp "$(command -v gst-launch-1.0)" "$work/apps/zoom"
  "$work/apps/zoom" -q pipewiresrc target-object=dorediz-camera ! videoconvert ! fakesink >"$work/zoom.log" 2>&1 &
  zoom=$!
  pids+=("$zoom")
  # Listening keeps the call's session folder while it runs.
  listening() { [ -n "$(ls -A "$DOREDIZ_CONTROL_FOLDER/sessions" 2>/dev/null)" ]; }
  await 60 listening || fail_seen "listening did not start for the call"
  save_window first-day-call
  say_line 0 them "we should talk about the schedule for next week"
  say_line 1 you "please move on to the budget review now"
  say_line 2 them "the numbers for the third quarter look good"
  budget() { [ "$(cue_state agenda 1)" = active ]; }
  await 60 budget || fail_seen "the live follower did not move the agenda to \"Budget\" (it is $(cue_state agenda 1))"
  [ "$(cue_state agenda 0)" != active ] || fail "\"Welcome\" stayed active beside \"Budget\""
  await_camera_colour green 30 "${agenda_box[@]}" ||
    fail_seen "the moved agenda did not reach the camera (it shows $(camera_colour "${agenda_box[@]}"))"
  save_window first-day-call-moved
  save_frame "$work/latest.rgb" "$review/first-day-camera-call.png"
  end_children "$zoom"
  echo "in the call, spoken words moved the agenda to \"Budget\" on camera"
}

# The app's windows other than the main one (the reminder's corner card among them).
other_windows() {
  local main
  main=$(window)
  xdotool search --all --onlyvisible --pid "$app" 2>/dev/null | grep -vx "$main" || true
}
# The reminder's report that its card is shown: the first one it makes (closing, joining and
# opening come from the card).
reminder_shown() { line_in "$work/app.err" 'analytics queued next_call_reminder'; }

# day_call_offer: the calendar call is offered by the reminder's card from a minute before its
# start, and it is still there at its start.
day_call_offer() {
  local starts=$((stand_ins_started + call_minutes * 60))
  local windows_before
  windows_before=$(other_windows | wc -l)
  echo "the steps before the calendar call took $(($(date +%s) - stand_ins_started)) s of its $((call_minutes * 60))"
  (($(date +%s) < starts - 60)) || fail "the calendar call came due before its step; raise call_minutes"
  ! reminder_shown || fail "the calendar call was offered before it came due"
  await $((starts - $(date +%s) + 30)) reminder_shown || fail_seen "the calendar call was not offered"
  local shownAt=$(date +%s)
  ((shownAt >= starts - 65)) || fail "the reminder came $((starts - shownAt)) s before the call"
  more_windows() { (($(other_windows | wc -l) > windows_before)); }
  await 10 more_windows || fail_seen "the reminder shows no card"
  save_screen first-day-reminder
  while (($(date +%s) < starts + 2)); do sleep 1; done
  more_windows || fail_seen "the reminder's card went before the call started"
  save_screen first-day-call-start
  echo "\"$call_title\" was offered from $((starts - shownAt)) s before its start, and at its start"
}

# day_quit: Ctrl+Q ends the app and everything it started (found by the mark in their
# environments and the sessions they made), except the camera unit; the cues and the deck stay.
started_by_app() {
  python3 - "$quit_mark" "$app" "$1" <<'PY'
import os, sys
mark, root, mode = sys.argv[1].encode(), int(sys.argv[2]), sys.argv[3]
table = {}
for name in os.listdir("/proc"):
    if not name.isdigit():
        continue
    try:
        stat = open("/proc/%s/stat" % name).read()
        fields = stat[stat.rfind(")") + 2:].split()
        try:
            exe = os.readlink("/proc/%s/exe" % name)
        except OSError:
            exe = ""
        # The test's user manager keeps the camera unit as systemd would: it is the unit's.
        manager = os.environ.get("DOREDIZ_SYSTEMCTL", "")
        program = "dorediz-camera" if manager and exe == os.path.realpath(manager) else os.path.basename(exe)
        try:
            marked = mark in open("/proc/%s/environ" % name, "rb").read().split(b"\0")
        except OSError:
            marked = False
        table[int(name)] = (int(fields[1]), int(fields[3]), program, marked)
    except (OSError, IndexError, ValueError):
        continue
own = os.getsid(0)
if mode == "sessions":
    # The sessions the app's children made for themselves.
    def under(pid):
        for _ in range(4096):
            if pid == root:
                return True
            if pid <= 1 or pid not in table:
                return False
            pid = table[pid][0]
        return False
    print(" ".join(sorted({str(s) for p, (_, s, _, _) in table.items() if under(p) and s != own})))
else:
    sessions = set(mode.split(",")) - {""}
    left = [f"{p}:{prog}" for p, (_, s, prog, marked) in table.items()
            if (marked or str(s) in sessions) and p != os.getpid() and prog != "dorediz-camera"]
    print(" ".join(left))
PY
}
day_quit() {
  local sessions left
  sessions=$(started_by_app sessions | tr ' ' ',')
  [ -n "$(started_by_app "$sessions")" ] || fail "the app started nothing"
  keys ctrl+q
  for _ in $(seq 1000); do kill -0 "$app" 2>/dev/null || break; sleep 0.02; done
  ! kill -0 "$app" 2>/dev/null || fail "the app did not quit on Ctrl+Q"
  grep -q 'quitting (user)' "$work/app.err" || fail "the app did not say it quits for the person"
  gone() { left=$(started_by_app "$sessions") && [ -z "$left" ]; }
  await 20 gone || fail "left running after Ctrl+Q: $left"
  [ -f "$DOREDIZ_WORKSPACE/cues/agenda/cue.html" ] || fail "the agenda was lost"
  deck_built quarterly "Quarterly review" || fail "the deck or its cards were lost"
  # The call's end put the live agenda back to its start, with an undo in the conversation.
  [ "$(cue_state agenda 0)" = active ] && [ "$(cue_state agenda 1)" = todo ] ||
    fail "the agenda is not back at its start after the call"
  grep -q '"text":"Agenda: reset after the call"' "$DOREDIZ_WORKSPACE/conversation.jsonl" ||
    fail "the conversation holds no undoable reset of the agenda"
  echo "Ctrl+Q ended everything the app started; the cues and the deck are kept"
}

day_services
day_start
day_sign_in
day_agenda
day_deck
day_call_speech
day_call_offer
day_quit
echo "the first day ran from the sign-in to Ctrl+Q"
