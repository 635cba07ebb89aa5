# Sourced by the milestones: bounded waits on real processes, measured in wall time so that a
# loaded machine, which manages fewer tries, waits as long as a quiet one.

# await_every POLL SECONDS COMMAND...: succeeds as soon as COMMAND does, trying every POLL
# seconds, and fails when SECONDS pass first. await SECONDS COMMAND... tries every 20 ms.
await_every() {
  local poll=$1 end=$((SECONDS + $2))
  shift 2
  while ((SECONDS < end)); do
    "$@" && return 0
    sleep "$poll"
  done
  "$@"
}
await() { await_every 0.02 "$@"; }

line_in() { grep -qE "$2" "$1" 2>/dev/null; }
folder_empty() { [ -z "$(ls -A "$1" 2>/dev/null)" ]; }

# await_line FILE PATTERN [SECONDS]: long enough by default for a browser that starts slowly
# while the whole suite runs.
await_line() { await "${3:-90}" line_in "$1" "$2"; }
await_empty() { await "${2:-30}" folder_empty "$1"; }
await_file() { await "${2:-30}" test -e "$1"; }
