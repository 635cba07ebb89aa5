# Sourced by the milestones that sign in to the `dorediz` program on its sign-in screen, with
# bin, top, review and work_name set (and in app_tools any tools beyond the common ones): skips
# (exit 77) without the tools, the throw-away keyring or an X display; then the scratch folder,
# the sign-in and Google stand-ins, and the app's own empty folders under it, with the stand-ins'
# authorities trusted by the app.
for tool in xdg-open xdg-mime xdotool secret-tool python3 gst-launch-1.0 ${app_tools[@]+"${app_tools[@]}"}; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: no $tool"; exit 77; }
done
[ "${DOREDIZ_KEYRING:-}" = 1 ] || { echo "SKIPPED: no throw-away keyring"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "SKIPPED: no X display"; exit 77; }
gst-inspect-1.0 ximagesrc >/dev/null 2>&1 || { echo "SKIPPED: no ximagesrc"; exit 77; }

. "$top/tools/app-model-host/tests/milestone-work.sh"
. "$top/tools/app-model-host/tests/desktop-stand-ins.sh"
mkdir -p "$review"

export DOREDIZ_RUNTIME_FOLDER="$work/run" DOREDIZ_CONTROL_FOLDER="$work/control"
export DOREDIZ_CONFIG_FOLDER="$work/config" DOREDIZ_WORKSPACE="$work/workspace"
export DOREDIZ_EXTRA_CA="$work/cas.pem" DOREDIZ_LOG_STDERR=1
mkdir -p "$DOREDIZ_RUNTIME_FOLDER" "$DOREDIZ_CONTROL_FOLDER" "$DOREDIZ_CONFIG_FOLDER"
chmod 700 "$DOREDIZ_RUNTIME_FOLDER"

# start_app: starts `dorediz` (its pid in app, its output in app.out and app.err) with the
# window helpers of app-window.sh (save_window NAME writes REVIEW_DIR/NAME.png).
start_app() {
  "$bin/dorediz" >"$work/app.out" 2>"$work/app.err" &
  app=$!
  pids+=($app)
  . "$top/dorediz/Shell/tests/app-window.sh"
}
# quit_app: SIGTERM, then the app must be gone within ten seconds.
quit_app() {
  kill -TERM "$app"
  for _ in $(seq 500); do kill -0 "$app" 2>/dev/null || break; sleep 0.02; done
  ! kill -0 "$app" 2>/dev/null || fail "the app did not quit on SIGTERM"
}
