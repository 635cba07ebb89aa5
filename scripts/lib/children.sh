# Sourced by scripts that start processes in the background and end them on their way out.
# A child that has ended was reaped by the shell already, so its pid can name another process
# by now (pids wrap soon on a busy machine): only a process whose parent is still this shell
# is signalled.

# still_child PID: true while PID is a child of this shell (ended but not yet reaped counts).
still_child() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  # shellcheck disable=SC2086 # the fields after the name, split on blanks
  set -- $stat
  [ "${2:-}" = "$BASHPID" ]
}

# end_children PID...: SIGTERM to each PID still a child of this shell, then waits for it.
end_children() {
  local pid
  for pid in "$@"; do
    if still_child "$pid"; then
      kill -TERM "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
}
