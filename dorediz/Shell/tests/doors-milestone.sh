#!/usr/bin/env bash
# The `dorediz` program when what it stands on fails, end to end inside scripts/with-services
# (PipeWire, a throw-away keyring, Xvfb with openbox), with dorediz-camera streaming to a
# PipeWire client throughout and two cues in the workspace:
# - a settings file that is cut short or not JSON: the app starts on the defaults, keeps the
#   file aside byte for byte (each damage its own copy), says so once in a note and not at the
#   next launch; later, every key of the settings the runs wrote at a wrong type: it starts
#   and runs;
# - a keyring locked over D-Bus, its password prompt declined: the sign-in screen, no token in
#   any file, the item kept, so the next launch, where the person unlocks it, is signed in;
# - the model service's connection dropping in the middle of a turn: the turn ends with an
#   error the conversation keeps, the app and the camera go on, and the same message once the
#   network is back adds the card; a workspace that cannot be written: the agent's card is not
#   reported as written, the cues there stay as they were; the sign-in service and Google's
#   gone: a returning user's session is kept, the shell shows and the cue sync tries again;
# - the X display killed under the app: it logs why, ends by itself with the settings and the
#   workspace intact and none of its processes left.
# Window pictures go to REVIEW_DIR/doors-*.png.
#
# doors-milestone.sh BIN_DIR SOURCE_DIR REVIEW_DIR. Exit 77 (skipped) without the tools.
set -euo pipefail
bin=$1
top=$2
review=$3

. "$top/dorediz/Shell/tests/app-needs.sh"
needs secret-tool Xvfb dbus-send gnome-keyring-daemon

work_name=doors
. "$top/tools/app-model-host/tests/milestone-work.sh"
. "$top/tools/app-model-host/tests/desktop-stand-ins.sh"
. "$top/tools/app-model-host/tests/camera-picture.sh"
mkdir -p "$review"

# Folders a case makes unwritable are made writable again, whatever ends the test.
locked_folders=()
unlock_folders() {
  local folder
  for folder in ${locked_folders[@]+"${locked_folders[@]}"}; do
    chattr -i "$folder" 2>/dev/null || true
    chmod u+w "$folder" 2>/dev/null || true
  done
}
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/children.sh"
trap 'unlock_folders; end_children "${pids[@]}"' EXIT
# lock_folder DIR: no entry can be made, renamed or removed in DIR, for root too (immutable).
lock_folder() {
  locked_folders+=("$1")
  if [ "$(id -u)" = 0 ]; then
    chattr +i "$1" || skip "the file system cannot make a folder immutable"
  else
    chmod a-w "$1"
  fi
}

sed -e "s|^Exec=.*|Exec=$bin/dorediz %u|" "$top/resources/desktop/com.revudizer.dorediz.desktop" \
  >"$applications/com.revudizer.dorediz.desktop"
export DOREDIZ_EXTRA_CA="$work/cas.pem"
export DOREDIZ_RUNTIME_FOLDER="$work/run" DOREDIZ_CONTROL_FOLDER="$work/control"
export DOREDIZ_CONFIG_FOLDER="$work/config" DOREDIZ_WORKSPACE="$work/workspace"
export DOREDIZ_SYNTHETIC_CAMERAS="synthetic:pattern?size=1280x720" DOREDIZ_LOG_STDERR=1
mkdir -p "$DOREDIZ_RUNTIME_FOLDER" "$DOREDIZ_CONTROL_FOLDER" "$DOREDIZ_CONFIG_FOLDER"
chmod 700 "$DOREDIZ_RUNTIME_FOLDER"
config="$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json"
returning_user() { echo '{"onboarding.stage":"done"}' >"$config"; }

# The model service behind a relay on a port of its own: killing the relay is the network
# dropping in the middle of a call, starting it again on the same port the network coming back.
python3 - "$work/script.json" <<'PY'
import json, sys
card = ('<div class="card" style="width:480px;height:320px;padding:0;border:none;border-radius:0;'
        'box-shadow:none;backdrop-filter:none;background:#ff00ff"></div>')
agenda = {"id": "agenda", "name": "Agenda", "html": card, "x": 240, "y": 180, "visible": True}
call = {"type": "function_call", "call_id": "c1", "name": "write_cue", "arguments": json.dumps(agenda)}
json.dump([{"responses": "This answer never arrives.", "delay_ms": 8000},
           {"responses": [call]},
           {"responses": "Added an agenda card."},
           {"responses": [dict(call, call_id="c2", arguments=json.dumps(dict(agenda, id="agenda-2")))]},
           {"responses": "Tried to add a second agenda card."}], open(sys.argv[1], "w"))
PY
"$bin/scripted-model-server" "$work/script.json" >"$work/model.out" 2>"$work/model.err" &
pids+=($!)
await_line "$work/model.out" '^http://' 30 || fail "the scripted model server did not start"
model_url=$(head -n 1 "$work/model.out")
model_port=${model_url##*:}
model_port=${model_port%%/*}
relay_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
start_relay() {
  python3 - "$relay_port" "$model_port" >>"$work/relay.log" 2>&1 <<'PY' &
import socket, sys, threading
listen = socket.socket()
listen.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listen.bind(("127.0.0.1", int(sys.argv[1])))
listen.listen(16)
print("relaying", flush=True)
def pump(a, b):
    try:
        while (data := a.recv(65536)):
            b.sendall(data)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
while True:
    client, _ = listen.accept()
    upstream = socket.create_connection(("127.0.0.1", int(sys.argv[2])))
    threading.Thread(target=pump, args=(client, upstream), daemon=True).start()
    threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
PY
  relay=$!
  pids+=($relay)
  await 10 eval "grep -c relaying '$work/relay.log' | grep -qx '$1'" || fail "the relay did not start"
}
backend_entry agentTurnURL "http://127.0.0.1:$relay_port${model_url#http://127.0.0.1:"$model_port"}"

# Two cues of the user's, and the camera service streaming to a PipeWire client from here on.
"$bin/dorediz-workspace" prepare "$DOREDIZ_WORKSPACE" >/dev/null || fail "the workspace could not be made"
flat_card '#00ff00' 400 200 >"$work/green.html"
for id in welcome outline; do
  "$bin/dorediz-workspace" write-cue "$DOREDIZ_WORKSPACE" "$id" "$work/green.html" --name "$id" --x 100 --y 100 \
    >>"$work/workspace.log" 2>&1 || fail "the cue $id could not be written"
done
cues_digest() { (cd "$DOREDIZ_WORKSPACE/cues" && find . -type f ! -name '.*' -print0 | sort -z | xargs -0 sha256sum); }
cues_digest >"$work/cues.before"
cues_kept() { cues_digest | diff -q - "$work/cues.before" >/dev/null; }
"$bin/dorediz-camera" >"$work/camera.log" 2>&1 &
pids+=($!)
await_camera
tap_camera
await_file "$work/latest.rgb" 30 || fail "no frame reached the PipeWire client"
frame_time() { date -r "$work/latest.rgb" +%s%N 2>/dev/null || echo 0; }
# The camera streams: a newer whole frame reaches the client within two seconds.
camera_streams() {
  local before
  before=$(frame_time)
  await 2 eval '(($(frame_time) > before))'
}

# start_app NAME [ENV=VALUE...]: the app, marked in its environment (and so in its children's)
# with NAME, its output in app-NAME.out and app-NAME.err.
start_app() {
  local name=$1
  shift
  log="$work/app-$name.err"
  env DOREDIZ_DOORS_MARK="$name" "$@" "$bin/dorediz" >"$work/app-$name.out" 2>"$log" &
  app=$!
  pids+=($app)
  . "$top/dorediz/Shell/tests/app-window.sh"
  window_tools "doors-$name"
}
# Processes of the run NAME still there, the camera service aside (systemd's, for call apps).
leftovers() {
  local environ pid program
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    if tr '\0' '\n' <"$environ" 2>/dev/null | grep -qx "DOREDIZ_DOORS_MARK=$1"; then
      program=$(basename "$(readlink "/proc/$pid/exe" 2>/dev/null)" 2>/dev/null || true)
      [ "$program" = dorediz-camera ] || echo "$pid:$program"
    fi
  done
}
none_left() { [ -z "$(leftovers "$1")" ]; }
app_gone() { ! kill -0 "$app" 2>/dev/null; }
# end_app: SIGTERM; the app must end within ten seconds with status 0.
end_app() {
  local status=0
  kill -TERM "$app"
  await 10 app_gone || fail "the app did not quit on SIGTERM"
  wait "$app" || status=$?
  ((status == 0)) || fail "the app ended with status $status on SIGTERM"
}
# A window of the app with that exact title, mapped.
titled() { xdotool search --all --onlyvisible --pid "$app" --name "^$1\$" 2>/dev/null | head -n 1; }
has_titled() { [ -n "$(titled "$1")" ]; }
note_title='Settings could not be read'
# save_note NAME: the note's own window as REVIEW_DIR/NAME.png.
save_note() {
  local id geometry
  id=$(titled "$note_title")
  geometry=$(xdotool getwindowgeometry "$id" 2>/dev/null | sed -n 's/.*Geometry: //p')
  [[ $geometry =~ ^[0-9]+x[0-9]+$ ]] || return 1
  gst-launch-1.0 -q ximagesrc xid="$id" num-buffers=1 use-damage=false show-pointer=false ! videoconvert ! \
    "video/x-raw,format=RGB,width=${geometry%x*},height=${geometry#*x}" ! filesink location="$work/note.rgb" \
    2>>"$work/grab.log" &&
    python3 "$top/dorediz/Shell/tests/app-window-pixels.py" "$work/note.rgb" "${geometry%x*}" "${geometry#*x}" save \
      "$review/$1.png" && echo "Picture for review: $review/$1.png"
}

# ---- A damaged settings file, each damage its own copy, told once.
damages=(cut not-json)
write_damage() {
  case $1 in
    cut) printf '{"onboarding.stage": "done", "overlay.ena' >"$config" ;;
    not-json) printf 'PK\003\004\000\377\376 garbage \n' >"$config" ;;
  esac
}
copies=()
for damage in "${damages[@]}"; do
  write_damage "$damage"
  cp "$config" "$work/damage-$damage"
  start_app "settings-$damage"
  await 60 has_window || fail_seen "a damaged settings file ($damage) kept the app from starting"
  await 30 has_titled "$note_title" || fail_seen "the app did not say its settings file ($damage) was set aside"
  save_window "doors-settings-$damage"
  save_note "doors-settings-$damage-note" || fail "the note could not be read"
  copy=$config.damaged
  ((${#copies[@]} == 0)) || copy=$config.damaged-$((${#copies[@]} + 1))
  copies+=("$copy")
  cmp -s "$copy" "$work/damage-$damage" || fail "the damaged file ($damage) was not kept as $copy"
  grep -q "damaged defaults moved aside to $copy" "$log" || fail "the log does not say where the file went"
  [ ! -e "$config" ] || python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$config" ||
    fail "the settings file the app went on with is not JSON"
  ((${#copies[@]} == 1)) || cmp -s "${copies[0]}" "$work/damage-${damages[0]}" || fail "a later damage replaced the first copy"
  end_app
  # Told once: the next launch reads what this one wrote and says nothing.
  start_app "settings-$damage-again"
  await 60 has_window || fail_seen "the app did not start again after the damaged settings ($damage)"
  sleep 3
  ! has_titled "$note_title" || fail_seen "the note came again at the next launch ($damage)"
  end_app
  echo "a settings file $damage: kept as $copy, the app started on the defaults and said so once"
done

# ---- A locked keyring: the sign-in screen, no secret in a file, the session kept for later.
# The desktop's password prompt is started by the bus, which learns of the display as a
# desktop session's bus does.
dbus-update-activation-environment DISPLAY || fail "the bus could not be told of the display"
returning_user
signed_in_before uid-ada
read -r _ _ idToken refreshToken < <(grep '^session uid-ada ' "$work/standin.out" | head -n 1)
dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
  org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null ||
  fail "the keyring could not be locked"
start_app keyring-locked
await 60 has_window || fail_seen "a locked keyring kept the app from starting"
# The desktop asks for the keyring's password; the person declines.
prompt_window() { xdotool search --all --onlyvisible --class gcr-prompter 2>/dev/null | head -n 1; }
prompted=no
if await 15 eval '[ -n "$(prompt_window)" ]'; then prompted=yes; fi
[ "$prompted" = no ] || xdotool windowactivate --sync "$(prompt_window)" key Escape 2>/dev/null || true
await 60 has_google_button || fail_seen "with the keyring locked the app shows no sign-in screen"
await_line "$log" 'the keyring could not be read' 30 || fail "the app did not note the keyring it could not read"
save_window doors-keyring-locked
kill -0 "$app" || fail "the app ended with the keyring locked"
secret_files() {
  grep -rlF -e "$refreshToken" -e "$idToken" "$work" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" \
    "$XDG_RUNTIME_DIR" 2>/dev/null | grep -v -e '/standin\.\(in\|out\)$' -e '/keyrings/' || true
}
[ -z "$(secret_files)" ] || fail "a token is in the clear in: $(secret_files)"
end_app
# The next launch: the person gives the keyring's password this time.
start_app keyring-unlocked
await 60 has_window || fail "the app did not start again with the keyring locked"
await 30 eval '[ -n "$(prompt_window)" ]' || fail_seen "the desktop did not ask for the keyring's password"
xdotool windowactivate --sync "$(prompt_window)" 2>/dev/null || true
xdotool type --delay 20 dorediz-test
xdotool key Return
await 60 shows_shell || fail_seen "after the unlock the session in the keyring was not restored"
end_app
echo "a locked keyring: the sign-in screen, no token in a file, and the session back after the unlock"

# ---- The network drops in the middle of the agent's turn, then comes back.
returning_user
start_relay 1
start_app network
await 60 has_window || fail "the app showed no window"
past_first_run
win=$(window)
xdotool windowactivate --sync "$win" key --clearmodifiers ctrl+2
pane=$((width - 340))
composer=()
find_composer() {
  grab_window || return 1
  read -r -a composer < <(pixels block '#141416' 2 100 "$pane" $((height / 2)) "$width" $((height - 40))) || return 1
  ((composer[3] - composer[1] >= 20))
}
await 30 find_composer || fail_seen "the Studio shows no conversation composer"
type_message() {
  click $((composer[0] + 60)) $((composer[3] - 14))
  xdotool type --delay 20 "$1"
  xdotool key Return
}
requests() { grep -c '"method"' "$work/model.out" || true; }
conversation="$DOREDIZ_WORKSPACE/conversation.jsonl"
type_message "Add an agenda"
await 30 eval '(($(requests) >= 1))' || fail "the turn did not reach the model"
kill -KILL "$relay"
wait "$relay" 2>/dev/null || true
# new_entries FROM CHECK: CHECK (a Python expression over `entry`) holds for a conversation
# entry after line FROM.
new_entries() {
  python3 - "$conversation" "$1" "$2" <<'PY'
import json, sys
lines = open(sys.argv[1]).read().splitlines()[int(sys.argv[2]):] if __import__("os").path.exists(sys.argv[1]) else []
found = [line for line in lines if line.strip() and eval(sys.argv[3], {}, {"entry": json.loads(line)})]
for line in found:
    print("entry:", line)
sys.exit(0 if found else 1)
PY
}
await 40 new_entries 0 'entry.get("source") == "error"' || fail_seen "the dropped turn left no error in the conversation"
save_window doors-network-dropped
kill -0 "$app" || fail "the app ended when the network dropped"
cues_kept || fail "the cues changed when the network dropped"
camera_streams || fail "the camera stopped streaming when the network dropped"
echo "the network dropped mid-turn: the turn ended with an error, the cues and the camera went on"
# The network back: the same message again goes through.
start_relay 2
find_composer || fail_seen "the composer went away"
type_message "Add an agenda"
await 60 test -e "$DOREDIZ_WORKSPACE/cues/agenda/cue.json" || fail_seen "once the network was back the turn did not add the card"
await 20 line_in "$conversation" 'Added an agenda card' || fail_seen "the turn after the drop did not end"
camera_streams || fail "the camera stopped streaming"
echo "the network back: the next turn added the card"

# ---- A workspace that cannot be written: the agent's card is not reported as written.
cues_digest >"$work/cues.before"
lock_folder "$DOREDIZ_WORKSPACE/cues"
lines_before=$(wc -l <"$conversation")
type_message "Add another agenda"
await 60 eval '(($(requests) >= 5))' || fail_seen "the turn with the workspace locked did not reach the model"
await 30 line_in "$conversation" 'Tried to add a second agenda card' || fail_seen "the turn with the workspace locked did not end"
[ ! -e "$DOREDIZ_WORKSPACE/cues/agenda-2" ] || fail "a card was written into the locked workspace"
cues_kept || fail "the cues changed in the locked workspace"
! new_entries "$lines_before" 'entry.get("cueID") == "agenda-2" and entry.get("source") != "error"' ||
  fail_seen "the conversation reports the card the workspace refused as written"
# The agent hears that the write failed, so it can tell the person.
tail -n 1 "$work/model.out" | grep -q 'function_call_output' || fail "the last request to the model carries no tool answer"
tail -n 1 "$work/model.out" | grep -qi 'not permitted\|permission\|read-only\|could not' ||
  fail "the model was not told that the card could not be written: $(tail -c 600 "$work/model.out")"
save_window doors-workspace-locked
kill -0 "$app" || fail "the app ended with the workspace locked"
camera_streams || fail "the camera stopped streaming with the workspace locked"
unlock_folders
locked_folders=()
end_app
echo "a workspace that cannot be written: nothing reported as written, every cue kept"

# ---- Every key of the settings the runs above wrote, at a wrong type: the app starts and runs.
python3 - "$config" <<'PY' || fail "the settings could not be turned"
import json, sys
document = json.load(open(sys.argv[1]))
def wrong(value):
    if isinstance(value, bool):
        return "yes"
    if isinstance(value, (int, float)):
        return str(value)
    if isinstance(value, str):
        return 12345
    if isinstance(value, list):
        return {"was": value}
    if isinstance(value, dict):
        return [value]
    return True
turned = {key: wrong(value) for key, value in document.items()}
open(sys.argv[1] + ".tmp", "w").write(json.dumps(turned))
PY
mv "$config.tmp" "$config"
(($(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))))' "$config") >= 5)) ||
  fail "the settings hold too few keys to turn: $(cat "$config")"
start_app settings-types
await 60 has_window || fail_seen "settings of the wrong types kept the app from starting"
sleep 5
kill -0 "$app" || fail "the app ended on settings of the wrong types"
! has_titled "$note_title" || fail_seen "settings of the wrong types were taken for a damaged file"
save_window doors-settings-types
end_app
echo "every key of the settings at a wrong type: the app started and ran"

# ---- The sign-in service and Google's gone: the session is kept, the shell shows.
for pid in "${pids[0]}" "${pids[1]}"; do
  case $(basename "$(readlink "/proc/$pid/exe")") in
    signin-standin | google-standin) kill -KILL "$pid" ;;
    *) fail "pid $pid is not a stand-in" ;;
  esac
done
returning_user
start_app offline
await 60 has_window || fail "the app showed no window with the services gone"
await 60 shows_shell || fail_seen "with the sign-in service gone the kept session did not show the shell"
# The cue library's sync, behind the same backend, tries again later: more than once.
sync_tries() { (($(grep -c 'AgentSession: sync: Connection refused' "$log") >= 2)); }
await 30 sync_tries || fail "the cue sync did not try again with the backend gone"
save_window doors-offline
camera_streams || fail "the camera stopped streaming with the services gone"
end_app
echo "the sign-in service and Google's gone: the session was kept, the shell shown, the sync tries again"

# ---- The display goes away under the app: its own X server, killed.
Xvfb -displayfd 7 -nolisten tcp -screen 0 1280x800x24 7>"$work/own-display" >"$work/own-xvfb.log" 2>&1 &
own_x=$!
pids+=($own_x)
await 10 test -s "$work/own-display" || fail "the app's own X server did not start"
cp "$config" "$work/config.before"
cues_digest >"$work/cues.before"
start_app display DISPLAY=":$(head -n 1 "$work/own-display")"
await 60 eval '[ -n "$(DISPLAY=:$(head -n 1 "$work/own-display") xdotool search --all --onlyvisible --pid "$app" --name "^dorediz\$" 2>/dev/null)" ]' ||
  fail "the app showed no window on its own display"
await 60 eval '[ -n "$(leftovers display | grep dorediz-overlay)" ]' || fail "the app started no overlay host"
kill -KILL "$own_x"
await 20 app_gone || fail "the app did not end when its display went away"
status=0
wait "$app" || status=$?
((status < 128)) || fail "the app was killed by signal $((status - 128)) when its display went away"
grep -q 'the display went away' "$log" || fail "the app did not log why it ended"
await 20 none_left display || fail "processes of the app were left running: $(leftovers display)"
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$config" || fail "the settings file was damaged"
cues_kept || fail "the cues changed when the display went away"
camera_streams || fail "the camera stopped streaming when the app's display went away"
echo "the display went away: the app logged why and ended (status $status), nothing left running, nothing lost"
