# Sourced by a milestone after its skip checks, with the folder's prefix in work_name: a
# private scratch folder in work, the pids ended at exit, and fail(), which prints the tail
# of every log in the folder and exits 1.

unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID BROWSER
work=$(mktemp -d "$XDG_RUNTIME_DIR/$work_name.XXXXXX")
pids=()
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/children.sh"
trap 'end_children "${pids[@]}"' EXIT

fail() {
  echo "FAILED: $*"
  for log in "$work"/*.out "$work"/*.err "$work"/*.log; do
    [ -e "$log" ] && { echo "--- $log"; tail -n 40 "$log"; }
  done
  exit 1
}
