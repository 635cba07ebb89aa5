# Sourced by the milestones: bounded waits on real processes, measured in wall time so that a
# loaded machine, which manages fewer tries, waits as long as a quiet one.

# await SECONDS COMMAND...: succeeds as soon as COMMAND does, fails when SECONDS pass first.
await() {
  local end=$((SECONDS + $1))
  shift
  while ((SECONDS < end)); do
    "$@" && return 0
    sleep 0.02
  done
  "$@"
}

line_in() { grep -qE "$2" "$1" 2>/dev/null; }
folder_empty() { [ -z "$(ls -A "$1" 2>/dev/null)" ]; }

# await_line FILE PATTERN [SECONDS]: long enough by default for a browser that starts slowly
# while the whole suite runs.
await_line() { await "${3:-90}" line_in "$1" "$2"; }
await_empty() { await "${2:-30}" folder_empty "$1"; }
await_file() { await "${2:-30}" test -e "$1"; }
