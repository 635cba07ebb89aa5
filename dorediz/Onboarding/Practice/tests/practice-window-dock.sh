#!/usr/bin/env bash
# The practice call window in screen-host over the program's real services, on Xvfb with
# openbox inside scripts/with-services: the real call widget's panel is docked over the
# window's widget box (its frame holds the box's top-right corner, as xdotool reads the
# windows). The screen goes to REVIEW_DIR/practice-call-dock.png.
#
# practice-window-dock.sh BIN_DIR REVIEW_DIR. Exit 77 (skipped) without the tools.
set -euo pipefail
bin=$1
review=$2

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
command -v xdotool >/dev/null || skip "no xdotool"
[ -n "${DISPLAY:-}" ] || skip "no X display"
[ -x "$bin/screen-host" ] || skip "no screen-host"
mkdir -p "$review"

work=$(mktemp -d)
. "$(dirname "${BASH_SOURCE[0]}")/../../../../scripts/lib/children.sh"
trap 'end_children "$host_pid"; wait 2>/dev/null || true; rm -rf "$work"' EXIT
export DOREDIZ_RUNTIME_FOLDER="$work/run" DOREDIZ_CONTROL_FOLDER="$work/control"
export DOREDIZ_CONFIG_FOLDER="$work/config" DOREDIZ_SYNTHETIC_CAMERAS="synthetic:pattern?size=1280x720"
mkdir -p "$DOREDIZ_RUNTIME_FOLDER" "$DOREDIZ_CONTROL_FOLDER" "$DOREDIZ_CONFIG_FOLDER"
chmod 700 "$DOREDIZ_RUNTIME_FOLDER"
if [ -x "$bin/dorediz-workspace" ]; then
  "$bin/dorediz-workspace" prepare "$work/workspace" >/dev/null
fi

mkfifo "$work/in"
"$bin/screen-host" --screen practice-call --workspace "$work/workspace" <"$work/in" >"$work/out" 2>"$work/err" &
host_pid=$!
exec 3>"$work/in"

# Waits up to $2 seconds for a line of the host's output matching $1 and prints the last one.
await() {
  local end=$((SECONDS + $2))
  while [ $SECONDS -lt $end ]; do
    if grep -q "$1" "$work/out"; then
      grep "$1" "$work/out" | tail -n 1
      return 0
    fi
    kill -0 "$host_pid" 2>/dev/null || fail "screen-host ended: $(tail -n 5 "$work/err")"
    sleep 0.2
  done
  fail "no '$1' within $2 s: $(tail -n 5 "$work/err")"
}

await '^ready' 60 >/dev/null
read -r _ bx by bw bh < <(await '^widget-box ' 60)
corner_x=$((bx + bw))

# The panel: the host's visible window other than the practice call window itself.
found=""
end=$((SECONDS + 30))
while [ -z "$found" ] && [ $SECONDS -lt $end ]; do
  for id in $(xdotool search --onlyvisible --pid "$host_pid" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    [ "$WIDTH" -eq 1280 ] && [ "$HEIGHT" -eq 800 ] && continue
    [ "$WIDTH" -lt 100 ] && continue
    if [ "$X" -le "$corner_x" ] && [ "$corner_x" -le $((X + WIDTH)) ] && [ "$Y" -le "$by" ] && [ "$by" -le $((Y + HEIGHT)) ]; then
      found="$id $X $Y $WIDTH $HEIGHT"
      break
    fi
  done
  [ -n "$found" ] || sleep 0.5
done
[ -n "$found" ] || fail "no panel over the box's corner ($corner_x, $by)"
echo "panel $found over the box $bx $by $bw $bh"

echo "screenshot $review/practice-call-dock.png" >&3
await '^screenshot ' 20 >/dev/null
echo quit >&3
wait "$host_pid" || true
