#!/usr/bin/env bash
# The desktop's own launch of the app on the local backend: `scripts/run` signs a returning user
# in (their finished tour turns on open-at-login) and Ctrl+Q ends everything; then the autostart
# entry's Exec line, run as a session runs it at the next login, with nothing in its environment
# but HOME, DISPLAY, XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS, starts the local backend
# again; the window, opened from the desktop's entry (run with that environment too), shows the
# signed-in shell; Ctrl+Q ends the app and the stand-ins it started. Pictures in
# REVIEW_DIR/desktop-launch/.
#
# desktop-launch-milestone.sh SOURCE_DIR BUILD_DIR REVIEW_DIR. Exit 77 (skipped) without the tools.
set -euo pipefail
top=$1
build=$2
review=$3/desktop-launch
bin=$(cd "$build/bin" && pwd)

. "$top/dorediz/Shell/tests/app-needs.sh"
needs_desktop secret-tool
for name in $(compgen -e | grep '^DOREDIZ_' || true); do
  [ "$name" = DOREDIZ_SERVICES ] || [ "$name" = DOREDIZ_KEYRING ] || unset "$name"
done
# The folders a session has by default, which a launch with no environment finds too.
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
work_name=desktop-launch
. "$top/tools/app-model-host/tests/milestone-work.sh"
. "$top/tools/app-model-host/tests/waits.sh"
mkdir -p "$review"
rm -f "$review"/*.png
. "$top/dorediz/Shell/tests/app-window.sh"
window_tools desktop-launch
stand_ins="$XDG_RUNTIME_DIR/dorediz-local-backend/stand-ins.json"
autostart="$XDG_CONFIG_HOME/autostart/com.revudizer.dorediz.desktop"

# A returning user's finished tour, and a browser that follows the sign-in link.
mkdir -p "$XDG_CONFIG_HOME/dorediz" "$XDG_DATA_HOME/applications"
printf '{"onboarding.stage":"done"}' >"$XDG_CONFIG_HOME/dorediz/com.revudizer.dorediz.json"
cat >"$XDG_DATA_HOME/applications/test-browser.desktop" <<EOT
[Desktop Entry]
Type=Application
Name=Test browser
Exec=$bin/signin-browser --via xdg-open %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
EOT
xdg-mime default test-browser.desktop x-scheme-handler/http
xdg-mime default test-browser.desktop x-scheme-handler/https

# The stand-ins of the record, as "NAME:PID" words.
stand_in_set() {
  python3 -c 'import json, sys; print(" ".join(f"{n}:{p}" for n, p in json.load(open(sys.argv[1]))["pids"].items()))' \
    "$stand_ins"
}
none_running() {
  local one exe
  for one in $1; do
    exe=$(readlink "/proc/${one#*:}/exe" 2>/dev/null) || continue
    exe=${exe% (deleted)}
    [ "${exe##*/}" != "${one%%:*}" ] || return 1
  done
}
# app_of PID: the app below PID (scripts/run, or the launch that runs the bare app), the child
# of the launcher: the bare app turns into that launcher, so its own pid is the launcher's.
app_of() {
  local pid exe parent
  app=""
  for pid in $(pgrep -x dorediz 2>/dev/null); do
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
    parent=$(awk '{ print $4 }' "/proc/$pid/stat" 2>/dev/null) || continue
    [ "${exe##*/}" = dorediz ] && [[ $(readlink "/proc/$parent/exe" 2>/dev/null) == */python3* ]] || continue
    # The launcher is PID or PID's child.
    if [ "$parent" = "$1" ] || [ "$(awk '{ print $4 }' "/proc/$parent/stat" 2>/dev/null)" = "$1" ]; then
      app=$pid
    fi
  done
  [ -n "$app" ]
}
started_by() {
  await 120 app_of "$1" || fail "no dorediz came of the launch"
  await 60 has_window || fail "the app showed no window"
}
# session_env COMMAND...: COMMAND with only what a session gives.
session_env() {
  env -i HOME="$HOME" DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
    DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" "$@"
}
# quit_all PID NAME: Ctrl+Q ends PID, the app and every stand-in.
quit_all() {
  local set
  set=$(stand_in_set) || fail "$2: no record of the stand-ins"
  to_window key --clearmodifiers ctrl+q
  await 30 eval '! kill -0 "$1" 2>/dev/null' || fail "$2 did not end after Ctrl+Q"
  wait "$1" || fail "$2 ended with status $?"
  await 10 none_running "$set" || fail "$2: a stand-in outlived the app ($set)"
}

# --- scripts/run: sign in; the finished tour turns on open-at-login.
"$top/scripts/run" --build "$build" >"$work/run.out" 2>"$work/run.err" &
runner=$!
pids+=("$runner")
started_by "$runner"
await 60 has_google_button || fail_seen "the app shows no sign-in screen"
grab_window || fail "the window went away"
read -r upper lower < <(google_button) || fail "the sign-in button went away"
xdotool mousemove --window "$win" $((width / 2)) $(((upper + lower) / 2)) click 1
await 60 secret-tool lookup service com.revudizer.dorediz account FirebaseAuthSession >/dev/null 2>&1 ||
  fail_seen "\"Continue with Google\" did not sign in"
await 30 shows_shell || fail_seen "the shell did not follow the sign-in"
await 10 test -e "$autostart" || fail "the finished tour did not turn on open-at-login"
quit_all "$runner" "scripts/run"
echo "scripts/run signed in and turned on open-at-login; Ctrl+Q ended everything"

# --- The next login: the autostart entry's Exec line with only the session's environment.
exec_line=$(sed -n 's/^Exec=//p' "$autostart" | head -n 1)
# The line as the desktop splits it (a quoted program, its argument).
mapfile -t words < <(python3 -c 'import shlex, sys; print("\n".join(shlex.split(sys.argv[1])))' "$exec_line")
[ "${words[-1]}" = --at-login ] || fail "the autostart entry does not pass --at-login: $exec_line"
session_env "${words[@]}" >"$work/login.out" 2>"$work/login.err" &
login=$!
pids+=("$login")
await 120 app_of "$login" || fail "no dorediz came of the launch at login"
await 90 test -e "$stand_ins" || fail "the launch at login started no stand-ins"
# Launched (its model is up, the overlay's first frame is in), with the backend scripts/run chose.
await 60 line_in "$work/login.err" 'launching \(at login: yes' || fail "the app did not launch at login"
await 60 line_in "$work/login.err" 'overlay_host_first_frame' || fail "the app at login did not finish starting"
# At login the app starts without its window; the person opens it from the desktop's entry,
# the dorediz:// handler's own Exec line (a bare launch that hands a reopen to the running app).
handler=$(sed -n 's/^Exec=//p' "$XDG_DATA_HOME/applications/com.revudizer.dorediz.desktop" | head -n 1)
mapfile -t words < <(python3 -c 'import shlex, sys; print("\n".join(w for w in shlex.split(sys.argv[1]) if w != "%u"))' "$handler")
session_env "${words[@]}" >"$work/open.out" 2>"$work/open.err" || fail "the desktop's launch ended with $?"
await 60 has_window || fail "the app at login showed no window when opened from the desktop"
signed_in_shell() { shows_shell && ! has_google_button; }
await 60 signed_in_shell || fail_seen "the launch at login did not reach the signed-in shell"
save_window 01-at-login-signed-in || fail "no picture of the window"
# Its backend is the local one, on this machine, not the built-in table.
python3 - "$XDG_RUNTIME_DIR/dorediz-local-backend/backend.json" <<'PY' || fail "the app's backend is not the local one"
import json, sys
from urllib.parse import urlsplit
assert urlsplit(json.load(open(sys.argv[1]))["signInOrigin"]).hostname == "127.0.0.1"
PY
tr '\0' '\n' <"/proc/$app/environ" | grep -qxF "DOREDIZ_BACKEND=$XDG_RUNTIME_DIR/dorediz-local-backend/backend.json" ||
  fail "the app at login was not pointed at the local backend"
# The calendar granted in the first run is read again by the new set's stand-ins.
! grep -E 'Calendar failed|calendar token exchange failed' "$work/login.err" || fail "the calendar failed after the restart"
quit_all "$login" "the launch at login"
echo "the autostart entry's launch with an empty environment reached the signed-in shell on the local backend"
