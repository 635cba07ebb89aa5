#!/usr/bin/env bash
# end_children signals only processes that are still this shell's children: a pid handed in
# that names another's process now, as a reaped child's pid can once pids wrap, is left alone.
# Usage: end-children.sh SOURCE_DIR
set -euo pipefail
. "$1/scripts/lib/children.sh"
fail() {
  echo "FAILED: $*"
  exit 1
}
# Running, not a zombie: a killed process whose new parent does not reap it stays one.
alive() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

sleep 60 &
child=$!
# Not ours: the subshell that started it is gone.
stranger=$( (setsid sleep 60 >/dev/null 2>&1 & echo $!))
trap 'kill -KILL "$stranger" 2>/dev/null || true' EXIT
(exit 3) &
ended=$!
wait "$ended" || true # reaped: its pid is anyone's now

still_child "$child" || fail "a running child is not taken for one"
! still_child "$stranger" || fail "another's process is taken for a child"
! still_child "$ended" || fail "a reaped child is taken for a child"
! still_child "no such pid" || fail "a word is taken for a child"

end_children "$child" "$stranger" "$ended"
! alive "$child" || fail "the child still runs"
alive "$stranger" || fail "another's process was signalled"
echo "PASSED"
