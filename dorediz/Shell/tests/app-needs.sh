# Sourced first by the milestones that drive the `dorediz` program: skip REASON ends the test
# as skipped (exit 77); needs_desktop [NEED...] does so unless the common tools, the throw-away
# keyring and the X display of scripts/with-services and every NEED (a program, or "gst:NAME"
# for a GStreamer element) are there, and needs [NEED...] asks for PipeWire and its camera
# reader too.
skip() {
  echo "SKIPPED: $*"
  exit 77
}
needs_desktop() {
  local need
  for need in xdg-open xdg-mime xdotool python3 gst-launch-1.0 gst-inspect-1.0 gst:ximagesrc "$@"; do
    if [[ $need == gst:* ]]; then
      gst-inspect-1.0 "${need#gst:}" >/dev/null 2>&1 || skip "no ${need#gst:}"
    else
      command -v "$need" >/dev/null || skip "no $need"
    fi
  done
  [ "${DOREDIZ_KEYRING:-}" = 1 ] || skip "no throw-away keyring"
  [ -n "${DISPLAY:-}" ] || skip "no X display"
}
needs() {
  needs_desktop pw-cli gst:pipewiresrc "$@"
  [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] || skip "no PipeWire"
}
