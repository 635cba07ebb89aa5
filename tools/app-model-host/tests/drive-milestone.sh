#!/usr/bin/env bash
# The Drive picker's round trip through the desktop, inside scripts/with-services: the signed-in
# app-model-host starts a deck pick; xdg-open opens the stand-in's picker page in the test
# browser, which follows its redirect to dorediz://slides?…; the desktop's handler hands the
# address to the running app, whose import matches the state and trades the code at the
# stand-in's token exchange. The 12-slide deck then arrives from Google's stand-in with its
# pictures, the offer of its chart numbers is taken, a second trip picks the spreadsheet, and
# the session is handed the deck and its chart data.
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
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/children.sh"
trap 'end_children "${pids[@]}"' EXIT

fail() {
  echo "FAILED: $*"
  for log in "$work"/*.out "$work"/*.err; do
    [ -e "$log" ] && { echo "--- $log"; cat "$log"; }
  done
  exit 1
}
. "$(dirname "$0")/desktop-stand-ins.sh"

mkfifo "$work/host.in"
"$bin/app-model-host" --ca "$work/cas.pem" --google "$google_origin" --print-telemetry <"$work/host.in" >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
exec 3>"$work/host.in"
await_line "$work/host.out" '^ready$' || fail "app-model-host did not start"
await_line "$work/host.out" '^account signedOut$' || fail "not signed out at the start"
echo "sign-in google" >&3
await_line "$work/host.out" '^account signedIn uid-ada ' || fail "the sign-in round trip did not sign in"

# The deck pick: picker page, callback through the desktop, state matched, code exchanged.
echo "pick 1QuarterThreeReview000000" >&4
echo "drive deck" >&3
await_line "$work/host.out" '^drive picking$' || fail "the pick did not start"
await_line "$work/standin.out" '^request GET /api/slidesPick$' || fail "the browser did not open the picker page"
await_line "$work/host.out" '^drive fetching Getting your deck from Google Drive…$' ||
  fail "the callback did not reach the import with a matching state"
await_line "$work/standin.out" '^request POST /api/slidesToken$' || fail "the code was not exchanged"
await_line "$work/host.out" '^drive (offeringSheets|failed)' || fail "the deck did not arrive"
! grep -q '^drive failed' "$work/host.out" || fail "the fetch failed: $(grep '^drive failed' "$work/host.out")"
# The second launches write to the browser opener's log, not to the app's terminal.
[ "$(cat "$work/host.err" "$XDG_RUNTIME_DIR/dorediz/logs/browser.log" 2>/dev/null |
  grep -c '^app-model-host: handed over to the running instance$' || true)" -ge 2 ] ||
  fail "the callback did not come through a second launch"
echo "deck pick: picker opened through xdg-open, callback handed to the running app, code exchanged"

# The progress texts in order: the deck, then its slides counting up to 12, then the offer.
progress=$(sed -n 's/^drive fetching Getting its slides… \([0-9]*\) of 12$/\1/p' "$work/host.out" | tr '\n' ' ')
[ "$(echo "$progress" | awk '{print $1}')" = 0 ] || fail "the slide count did not start at 0: $progress"
[ "$(echo "$progress" | awk '{print $NF}')" = 12 ] || fail "the slide count did not reach 12: $progress"
echo "$progress" | awk '{for (i = 2; i <= NF; i++) if ($i < $(i - 1)) exit 1}' || fail "the slide count went back: $progress"
order=$(grep -n -e '^drive fetching Getting your deck' -e '^drive fetching Getting its slides… 0 of 12$' \
  -e '^drive offeringSheets$' "$work/host.out" | cut -d: -f1 | tr '\n' ' ')
[ "$(echo "$order" | wc -w)" = 3 ] && [ "$(echo "$order" | tr ' ' '\n' | grep . | sort -n | tr '\n' ' ')" = "$order" ] ||
  fail "the progress texts came out of order ($order)"
echo "deck fetched: progress $progress"

# The chart numbers: a second trip through the browser picks the spreadsheet.
echo "pick 1QuarterThreeNumbers00000" >&4
echo "drive share-sheets" >&3
await_line "$work/host.out" '^drive pickingSheets$' || fail "the sheets pick did not open"
await_line "$work/host.out" '^drive fetching Reading the numbers behind the charts…$' ||
  fail "the sheets callback did not come back"
sentence="Make a deck from this presentation. The numbers behind its charts, from Google Sheets, are in the attached chart data file."
await_line "$work/host.out" "^agent send $sentence\$" || fail "the session was not handed the deck with its chart data"
await_line "$work/host.out" '^telemetry slides_import_finished ' || fail "no finished event"
finished=$(grep '^telemetry slides_import_finished ' "$work/host.out")
expected='^telemetry slides_import_finished \{"charts_read":2,"linked_charts":2,"originals":12,"outcome":"imported","seconds":[0-9]+,"sheets":"shared","slides":12\}$'
echo "$finished" | grep -qE "$expected" || fail "the finished event was $finished"
stored=$(sed -n 's/^agent stored //p' "$work/host.out")
[ "$(echo "$stored" | wc -l)" = 2 ] || fail "the session kept $(echo "$stored" | wc -l) files"
pptx=$(echo "$stored" | sed -n 1p)
data=$(echo "$stored" | sed -n 2p)
case "$pptx" in */files/*.pptx) ;; *) fail "the presentation went to $pptx" ;; esac
[ "$(head -c 4 "$pptx" | od -An -c | tr -d ' ')" = 'PK003004' ] || fail "the presentation in the workspace is not the deck"
head -n 1 "$data" | grep -q '^# Chart data for Q3 Review.pptx' || fail "the chart data file starts with $(head -n 1 "$data")"
grep -q 'North' "$data" || fail "the chart data lacks the spreadsheet's values"
# The phase is printed as the views see it, a moment after the event.
for _ in $(seq 1500); do
  [ "$(grep '^drive ' "$work/host.out" | tail -n 1)" = "drive idle" ] && break
  sleep 0.02
done
[ "$(grep '^drive ' "$work/host.out" | tail -n 1)" = "drive idle" ] || fail "the flow did not end idle"
echo "deck sent: the session has the presentation and its chart data; $finished"

echo quit >&3
exec 3>&-
