# Sourced by the milestones that drive app-model-host, after desktop-stand-ins.sh and
# camera-picture.sh: signed_in_host [OPTION]... (app-model-host with
# the stand-ins' authorities and Google's origin, its input on fd 3, signed in with Google) and
# magenta_card (for the 480 x 320 flat magenta card at 240, 180: "shown" or "empty" for the
# newest whole frame, "none" before the first frame).

signed_in_host() {
  mkfifo "$work/host.in"
  "$bin/app-model-host" "$@" --ca "$work/cas.pem" --google "$google_origin" <"$work/host.in" \
    >"$work/host.out" 2>"$work/host.err" &
  pids+=($!)
  exec 3>"$work/host.in"
  await_line "$work/host.out" '^ready$' || fail "app-model-host did not start"
  echo "sign-in google" >&3
  await_line "$work/host.out" '^account signedIn uid-ada ' || fail "not signed in"
}

magenta_card() {
  python3 - "$work/latest.rgb" <<'PY'
import os, sys
if not os.path.exists(sys.argv[1]):
    print("none"); sys.exit()
data = open(sys.argv[1], "rb").read()
def magenta(x, y):
    i = (y * 640 + x) * 3
    r, g, b = data[i], data[i + 1], data[i + 2]
    return r > 220 and g < 40 and b > 220
# The card (240, 180, 480, 320) on the 1920 x 1080 canvas, at a third of its size.
points = [(240 + 480 * fx, 180 + 320 * fy) for fx, fy in ((0.5, 0.7), (0.2, 0.8), (0.8, 0.8), (0.8, 0.3))]
print("shown" if all(magenta(int(x / 3), int(y / 3)) for x, y in points) else "empty")
PY
}
