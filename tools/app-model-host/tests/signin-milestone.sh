#!/usr/bin/env bash
# The browser round trip through the desktop, inside scripts/with-services (a private D-Bus
# session with an unlocked throw-away gnome-keyring, an X server in DISPLAY, private XDG
# folders): app-model-host asks to sign in; xdg-open opens the stand-in's sign-in page in the
# test browser (the x-scheme-handler/https entry), which follows the page's redirect to
# dorediz://auth?…; the desktop runs the x-scheme-handler/dorediz entry, whose process hands
# the address to the primary, which signs in at the stand-in. Then the same with the browser
# handing the address to GIO, which reaches the primary over D-Bus: no process's command line
# may hold the address meanwhile. A relaunch restores the session; sign-out removes it. Last,
# a callback that arrives when no app runs: the launched process becomes the primary and
# completes the sign-in from the stored pending one; and the same when the bus starts the app
# (the entry is D-Bus activatable) to deliver a callback GIO opens. Once each hand-off has
# settled, no process's command line holds the address (the app's own arguments included).
# The calendar goes the same road to the sign-in stand-in's consent page, and is read from
# the Google stand-in: every app the test starts sends its calendar requests there.
#
# signin-milestone.sh BIN_DIR SOURCE_DIR. Exit 77 (skipped) without the desktop tools.
set -euo pipefail
bin=$1
top=$2

for tool in xdg-open xdg-mime secret-tool python3; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: no $tool"; exit 77; }
done
[ "${DOREDIZ_KEYRING:-}" = 1 ] || { echo "SKIPPED: no throw-away keyring"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "SKIPPED: no X display"; exit 77; }

# xdg-open's own path for a desktop it does not know, which honours the default handlers.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID BROWSER
scratch=$(dirname "$HOME")
work=$(mktemp -d "$XDG_RUNTIME_DIR/milestone.XXXXXX")
pids=()
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/children.sh"
finish() {
  end_children "${pids[@]}"
}
trap finish EXIT

fail() {
  echo "FAILED: $*"
  for log in "$work"/host*.out "$work"/host*.err; do
    [ -e "$log" ] && { echo "--- $log"; cat "$log"; }
  done
  exit 1
}

# The stand-in, the desktop's entries and await_line.
. "$(dirname "$0")/desktop-stand-ins.sh"

run=0
# The app's launches write to their own logs, never to its terminal: a second process that
# xdg-open started says it handed over in the browser opener's log.
browser_log="$XDG_RUNTIME_DIR/dorediz/logs/browser.log"
browser_mark=0
start_host() {
  run=$((run + 1))
  browser_mark=$(wc -l <"$browser_log" 2>/dev/null || echo 0)
  mkfifo "$work/host$run.in"
  "$bin/app-model-host" --ca "$work/cas.pem" --google "$google_origin" <"$work/host$run.in" \
    >"$work/host$run.out" 2>"$work/host$run.err" &
  host=$!
  pids+=($host)
  exec 3>"$work/host$run.in"
  await_line "$work/host$run.out" '^ready$' || fail "app-model-host did not start"
}
stop_host() {
  echo quit >&3
  exec 3>&-
  for _ in $(seq 500); do
    kill -0 "$host" 2>/dev/null || break
    sleep 0.02
  done
  ! kill -0 "$host" 2>/dev/null || fail "app-model-host did not quit"
}
out() { echo "$work/host$run.out"; }

# The command lines holding a sign-in callback, of this test's processes only (those that
# carry its private runtime folder): the machine may run other sessions of this test.
callback_holders() {
  local file pid
  for file in $(grep -lasF 'dorediz://auth' /proc/[0-9]*/cmdline); do
    pid=${file#/proc/}
    pid=${pid%/cmdline}
    if [ "$pid" != "${1:-none}" ] &&
      grep -qasxF "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" <(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null); then
      echo "$file"
    fi
  done
}

# Scans every process's command line for a sign-in callback until stopped.
start_scan() {
  : >"$work/scan.hits"
  (
    while [ ! -e "$work/scan.stop" ]; do
      callback_holders >>"$work/scan.hits" || true
    done
  ) &
  scanner=$!
}
stop_scan() {
  touch "$work/scan.stop"
  wait "$scanner" || true
  rm -f "$work/scan.stop"
}

# After a hand-off settles no process may keep the callback on its command line, where every
# local user can read it (the launched process's own arguments included). Processes that carried
# it there are given up to 5 s to end. A second argument names a launcher of the test's own to
# leave out: xdg-open's generic mode is a shell that waits for the program it started.
assert_no_callback_held() {
  local hits="" ignore=${2:-}
  for _ in $(seq 250); do
    hits=$(callback_holders "$ignore" || true)
    [ -z "$hits" ] && return 0
    sleep 0.02
  done
  local who=""
  for hit in $hits; do
    who+=" $(tr '\0' '\n' <"$hit" 2>/dev/null | head -n 1 || true) (${hit#/proc/})"
  done
  fail "$1: command lines still hold the callback:$who"
}

session_item() {
  secret-tool lookup service com.revudizer.dorediz account FirebaseAuthSession 2>/dev/null
}

# 1. Signed out at first; the round trip through xdg-open and the desktop's handler.
start_host
await_line "$(out)" '^account signedOut$' || fail "not signed out at the start"
start_scan
echo "sign-in google" >&3
await_line "$(out)" '^account signedIn uid-ada ' || fail "the xdg-open round trip did not sign in"
stop_scan
assert_no_callback_held "after the xdg-open round trip"
await_line "$(out)" '^main window$' || fail "the main window was not brought forward"
handed() {
  { cat "$work/host$run.err"; tail -n "+$((browser_mark + 1))" "$browser_log" 2>/dev/null; } |
    grep -c '^app-model-host: handed over to the running instance$' || true
}
[ "$(handed)" = 1 ] || fail "no second process handed the callback over"
# The scan sees what it is for: on this road the callback is on command lines (xdg-open's).
[ -s "$work/scan.hits" ] || fail "the scan saw no command line holding the callback"
echo "xdg-open round trip: a second process handed the callback over; command lines seen holding it: $(sort -u "$work/scan.hits" | wc -l)"

item=$(session_item) || fail "the keyring holds no session"
refresh=$(printf '%s' "$item" | python3 -c 'import json, sys; print(json.load(sys.stdin)["refreshToken"])')
[ -n "$refresh" ] || fail "the stored session has no refresh token"
if held=$(grep -rlF -D skip -- "$refresh" "$scratch" 2>/dev/null); then
  fail "files hold the refresh token: $held"
fi
echo "keyring holds the session; no file under the throw-away home holds its refresh token"

# 2. Signed out, then the same with the browser handing the callback to GIO: over D-Bus.
echo sign-out >&3
await_line "$(out)" '^account signedOut$' || fail "sign-out did not sign out"
for _ in $(seq 250); do session_item >/dev/null || break; sleep 0.02; done
! session_item >/dev/null || fail "sign-out left the keyring item"
lines=$(grep -c '^account signedIn' "$(out)")
browser_entry gio
start_scan
echo "sign-in google" >&3
for _ in $(seq 1500); do
  [ "$(grep -c '^account signedIn' "$(out)")" -gt "$lines" ] && break
  sleep 0.02
done
stop_scan
[ "$(grep -c '^account signedIn' "$(out)")" -gt "$lines" ] || fail "the GIO round trip did not sign in"
assert_no_callback_held "after the GIO round trip"
if [ -s "$work/scan.hits" ]; then
  fail "a command line held the callback during the D-Bus round trip: $(cat "$work/scan.hits")"
fi
[ "$(handed)" = 1 ] || fail "the GIO round trip started a second process"
echo "GIO round trip: signed in over D-Bus; no second process, no command line held the callback"

# The calendar on the same road: the consent page's 302 reaches the running app over D-Bus,
# which trades the code, keeps the grant in the keyring and reads the Google stand-in's week.
echo connect-calendar >&3
await_line "$(out)" '^calendar connected [1-9]' || fail "the calendar round trip did not connect"
grant=$(secret-tool lookup service com.revudizer.dorediz account GoogleCalendarGrant 2>/dev/null) ||
  fail "the keyring holds no calendar grant"
[ -n "$grant" ] || fail "the keyring holds an empty calendar grant"
if held=$(grep -rlF -D skip -- "$grant" "$scratch" 2>/dev/null); then
  fail "files hold the calendar grant: $held"
fi
echo "calendar: $(grep -m1 '^calendar connected' "$(out)"); the grant in the keyring and in no file"
# Killed outright: its socket file stays behind for the next launch to replace.
kill -KILL "$host"
wait "$host" 2>/dev/null || true
exec 3>&-
[ -S "$XDG_RUNTIME_DIR/dorediz/instance.sock" ] || fail "the killed primary left no socket file"

# 3. A relaunch restores the session; sign-out removes the keyring item.
start_host
await_line "$(out)" '^account signedIn uid-ada ' || fail "the relaunch did not restore the session"
echo sign-out >&3
await_line "$(out)" '^account signedOut$' || fail "sign-out did not sign out"
for _ in $(seq 250); do session_item >/dev/null || break; sleep 0.02; done
! session_item >/dev/null || fail "sign-out left the keyring item"
stop_host
echo "relaunch after a killed primary restored the session; sign-out removed the keyring item"

# 4. The callback arrives after the app has quit: the desktop's launch becomes the primary.
start_host
await_line "$(out)" '^account signedOut$' || fail "not signed out before the late callback"
browser_entry "save:$work/callback"
echo "sign-in google" >&3
for _ in $(seq 1500); do [ -s "$work/callback" ] && break; sleep 0.02; done
[ -s "$work/callback" ] || fail "the browser kept no callback"
stop_host
run=$((run + 1))
mkfifo "$work/host$run.in"
xdg-open "$(cat "$work/callback")" <"$work/host$run.in" >"$work/host$run.out" 2>"$work/host$run.err" &
host=$!
pids+=($host)
exec 3>"$work/host$run.in"
await_line "$(out)" '^account signedIn uid-ada ' || fail "the late callback did not sign in"
[ "$(handed)" = 0 ] || fail "the late callback was handed over instead of handled"
assert_no_callback_held "after a cold start by the callback" "$host"
stop_host
echo "a callback with no app running made the launched process the primary, which signed in"

# 5. GIO opens a callback while no app runs: the bus starts the app from its service file and
# hands the callback to it.
start_host
echo sign-out >&3
await_line "$(out)" '^account signedOut$' || fail "not signed out before the activation"
rm -f "$work/callback"
echo "sign-in google" >&3
for _ in $(seq 1500); do [ -s "$work/callback" ] && break; sleep 0.02; done
[ -s "$work/callback" ] || fail "the browser kept no callback"
stop_host
! session_item >/dev/null || fail "a session is stored before the activation"
mkdir -p "$XDG_DATA_HOME/dbus-1/services"
sed -e "s|@DOREDIZ_APP_EXECUTABLE@|$bin/app-model-host --ca $work/cas.pem --google $google_origin|" \
  "$top/resources/desktop/com.revudizer.dorediz.service.in" \
  >"$XDG_DATA_HOME/dbus-1/services/com.revudizer.dorediz.service"
dbus-update-activation-environment DOREDIZ_BACKEND
gio open "$(cat "$work/callback")" || fail "gio could not open the callback"
for _ in $(seq 1500); do session_item >/dev/null && break; sleep 0.02; done
session_item >/dev/null || fail "the activated app did not sign in"
assert_no_callback_held "after the bus started the app for the callback"
activated=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID com.revudizer.dorediz |
  sed -nE 's/.*uint32 ([0-9]+).*/\1/p')
[ -n "$activated" ] || fail "no process owns the bus name"
grep -q -- '--gapplication-service' "/proc/$activated/cmdline" || fail "the name's owner was not started by the bus"
kill -TERM "$activated"
echo "the bus started the app for a callback GIO opened, and it signed in"
