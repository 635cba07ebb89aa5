# Sourced by the milestones that look at the camera's picture, which set work, pids and fail():
# has_node NAME, await_camera, await_card WANT SECONDS (with the script's card()), tap_camera
# (a reader keeping the newest whole frame of the PipeWire camera, 640 x 360 RGB at ten frames
# a second, in $work/latest.rgb) and save_frame FRAME PNG (that frame as a picture for review,
# written under a temporary name).

. "$(dirname "${BASH_SOURCE[0]}")/waits.sh"

# Whether PipeWire lists a node of that name (read whole: a reader that stops at the first
# match would leave pw-cli to a broken pipe, which pipefail counts as a failure).
has_node() {
  local nodes
  nodes=$(pw-cli ls Node 2>/dev/null) || return 1
  [[ $nodes == *"node.name = \"$1\""* ]]
}

# await_card WANT SECONDS: until the sourcing script's card() reads WANT on camera; each read
# starts a decoder, and the camera gives ten frames a second, so it looks every 100 ms.
card_is() { [ "$(card)" = "$1" ]; }
await_card() { await_every 0.1 "$2" card_is "$1"; }

await_camera() {
  await 30 has_node dorediz-camera || fail "the camera did not appear"
}

tap_camera() {
  python3 - "$work" >"$work/tap.log" 2>&1 <<'PY' &
import ctypes, os, signal, subprocess, sys
work = sys.argv[1]
size = 640 * 360 * 3
# The reader ends with the tap, however the tap ends (the script stops it with TERM).
libc = ctypes.CDLL(None, use_errno=True)
gst = subprocess.Popen(["gst-launch-1.0", "-q", "pipewiresrc", "target-object=dorediz-camera", "!", "videorate", "!",
                        "video/x-raw,framerate=10/1", "!", "videoconvert", "!", "videoscale", "!",
                        "video/x-raw,format=RGB,width=640,height=360", "!", "fdsink", "fd=1"],
                       stdout=subprocess.PIPE, stderr=open(os.path.join(work, "gst.log"), "wb"),
                       preexec_fn=lambda: libc.prctl(1, signal.SIGKILL))
while True:
    frame = gst.stdout.read(size)
    if len(frame) < size:
        break
    with open(os.path.join(work, "latest.tmp"), "wb") as out:
        out.write(frame)
    os.replace(os.path.join(work, "latest.tmp"), os.path.join(work, "latest.rgb"))
PY
  pids+=($!)
}

save_frame() {
  python3 - "$1" "$2" <<'PY'
import os, struct, sys, zlib
frame, out = sys.argv[1], sys.argv[2]
data = open(frame, "rb").read()
rows = b"".join(b"\0" + data[y * 1920:(y + 1) * 1920] for y in range(360))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 640, 360, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(out + ".tmp", "wb").write(png)
os.replace(out + ".tmp", out)
PY
  echo "Picture for review: $2"
}

# flat_card COLOUR WIDTH HEIGHT: a card's HTML in one colour, without border, shadow or blur, so
# the camera's picture shows that colour as it is.
flat_card() {
  echo "<div class=\"card\" style=\"width:$2px;height:$3px;padding:0;border:none;border-radius:0;box-shadow:none;backdrop-filter:none;background:$1\"></div>"
}
