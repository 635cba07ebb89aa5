#!/usr/bin/env bash
# The Drive picker's round trip through the desktop, inside scripts/with-services: the signed-in
# app-model-host starts a deck pick; xdg-open opens the stand-in's picker page in the test
# browser, which follows its redirect to dorediz://slides?…; the desktop's handler hands the
# address to the running app, whose import matches the state and trades the code at the
# stand-in's token exchange.
#
# drive-milestone.sh BIN_DIR SOURCE_DIR. Exit 77 (skipped) without the desktop tools.
set -euo pipefail
bin=$1
top=$2

for tool in xdg-open xdg-mime; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: no $tool"; exit 77; }
done
[ "${DOREDIZ_KEYRING:-}" = 1 ] || { echo "SKIPPED: no throw-away keyring"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "SKIPPED: no X display"; exit 77; }

unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID BROWSER
work=$(mktemp -d "$XDG_RUNTIME_DIR/drive.XXXXXX")
pids=()
trap 'for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done' EXIT

fail() {
  echo "FAILED: $*"
  for log in "$work"/*.out "$work"/*.err; do
    [ -e "$log" ] && { echo "--- $log"; cat "$log"; }
  done
  exit 1
}
. "$(dirname "$0")/desktop-stand-ins.sh"

mkfifo "$work/host.in"
"$bin/app-model-host" --ca "$work/cas.pem" --google "$google_origin" <"$work/host.in" >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
exec 3>"$work/host.in"
await_line "$work/host.out" '^ready$' || fail "app-model-host did not start"
await_line "$work/host.out" '^account signedOut$' || fail "not signed out at the start"
echo "sign-in google" >&3
await_line "$work/host.out" '^account signedIn uid-ada ' || fail "the sign-in round trip did not sign in"

# The deck pick: picker page, callback through the desktop, state matched, code exchanged.
echo "drive deck" >&3
await_line "$work/host.out" '^drive picking$' || fail "the pick did not start"
await_line "$work/standin.out" '^request GET /api/slidesPick$' || fail "the browser did not open the picker page"
await_line "$work/host.out" '^drive fetching Getting your deck from Google Drive…$' ||
  fail "the callback did not reach the import with a matching state"
await_line "$work/standin.out" '^request POST /api/slidesToken$' || fail "the code was not exchanged"
sleep 0.5
! grep -q '^drive failed' "$work/host.out" || fail "the exchange failed: $(grep '^drive failed' "$work/host.out")"
[ "$(grep -c '^app-model-host: handed over to the running instance$' "$work/host.err" || true)" -ge 2 ] ||
  fail "the callback did not come through a second launch"
echo "deck pick: picker opened through xdg-open, callback handed to the running app, code exchanged"

echo quit >&3
exec 3>&-
