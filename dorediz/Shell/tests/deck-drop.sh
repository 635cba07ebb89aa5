# Sourced by the milestones that drop a presentation on the running `dorediz`, after
# milestone-work.sh (work, pids, fail) and app-window.sh (app, win, grab_window), with bin and top:
#
#   deck_drop_needs            skips the test (exit 77) without LibreOffice's UNO bridge
#   make_test_pptx OUT         a one-slide deck written by LibreOffice Impress: "Revenue grew",
#                              "Sales up in every region", with speaker notes
#   deck_build_script OUT FILE ID NAME [BEFORE.json]
#                              a scripted-model-server script: BEFORE's answers, then the turn
#                              that makes deck ID ("NAME") from FILE of the files folder
#                              (import_deck, then build_deck with one statement card from the
#                              slide, then a closing reply)
#   drop_file_on X Y FILE      FILE dragged from another window (tools/drag-source) and dropped
#                              at X, Y of the app's window; fails unless the drop was taken
#   deck_drop_zone X0 Y0 X1 Y1 the dashed "No decks yet" zone of Home's Decks section in that box
#                              of $work/window.rgb: "LEFT TOP RIGHT BOTTOM", or nothing
#   deck_built ID NAME         the workspace holds deck ID named NAME whose slides are built
#                              cards (not only the file's own pages), every cue of them written
#   deck_tile X0 Y0 X1 Y1      a tile's picture in that box of $work/window.rgb (no dashed zone
#                              left there): "LEFT TOP RIGHT BOTTOM" of it in deck_tile_at
#   await_deck_tile ID NAME X0 Y0 X1 Y1 [SECONDS]
#                              waits for deck_built, then for deck_tile on a fresh picture

deck_drop_needs() {
  command -v soffice >/dev/null || { echo "SKIPPED: no soffice"; exit 77; }
  /usr/bin/python3 -c 'import uno' 2>/dev/null || { echo "SKIPPED: no LibreOffice UNO bridge"; exit 77; }
}

make_test_pptx() {
  python3 - "$1" >"$work/decks.json" <<'PY'
import json, sys
print(json.dumps({"decks": [{"path": sys.argv[1], "slides": [
    {"title": "Revenue grew", "body": ["Sales up in every region"],
     "notes": "Open with the regions that grew."}]}]}))
PY
  /usr/bin/python3 "$top/tools/decks/make-pptx.py" "$work/decks.json" >"$work/decks.log" 2>&1 &&
    [ -s "$1" ] || fail "LibreOffice did not write $1"
}

deck_build_script() {
  python3 - "$@" <<'PY' || fail "the deck's model script could not be written"
import json, os, sys
out, file, deck, name = sys.argv[1:5]
answers = json.load(open(sys.argv[5])) if len(sys.argv) > 5 else []
card = {"type": "statement", "title": "Revenue grew", "line": "Sales up in every region"}
build = {"id": deck, "logo": None, "slides": [
    {"from": [1], "title": "Revenue grew", "hidden": False, "notes": None, "card": json.dumps(card)}]}
def call(n, tool, arguments):
    return {"type": "function_call", "call_id": "deck-%d" % n, "name": tool, "arguments": json.dumps(arguments)}
answers += [{"responses": [call(1, "import_deck", {"file": file, "id": deck, "name": name})]},
            {"responses": [call(2, "build_deck", build)]},
            {"responses": "Built %s from %s." % (name, file)}]
open(out + ".tmp", "w").write(json.dumps(answers))
os.replace(out + ".tmp", out)
PY
}

# The drag source opens clear of the drop point; the press is in its middle, the pointer then
# travels in steps so that the target sees the drag enter and move before the release.
drop_file_on() {
  local x=$1 y=$2 file=$3 winX winY sourceX=0 sourceY=0 source fromX fromY step
  read -r winX winY < <(xdotool getwindowgeometry --shell "$win" | awk -F= '/^X=/ { x = $2 } /^Y=/ { y = $2 } END { print x, y }')
  x=$((winX + x)) y=$((winY + y))
  ((x > 400 || y > 400)) || sourceX=600
  rm -f "$work/drag.in"
  mkfifo "$work/drag.in"
  "$bin/drag-source" --at "$sourceX,$sourceY" "$file" <"$work/drag.in" >"$work/drag.out" 2>"$work/drag.err" &
  pids+=($!)
  exec 6>"$work/drag.in"
  await_line "$work/drag.out" '^ready$' 20 || fail "the drag source did not start"
  await 10 eval 'xdotool search --onlyvisible --name "^drag-source$" >/dev/null' || fail "the drag source shows no window"
  source=$(xdotool search --onlyvisible --name "^drag-source$" | head -n 1)
  read -r fromX fromY < <(xdotool getwindowgeometry --shell "$source" |
    awk -F= '/^X=/ { x = $2 } /^Y=/ { y = $2 } /^WIDTH=/ { w = $2 } /^HEIGHT=/ { h = $2 } END { print x + int(w / 2), y + int(h / 2) }')
  xdotool mousemove "$fromX" "$fromY" mousedown 1
  for step in $(seq 1 12); do
    xdotool mousemove $((fromX + (x - fromX) * step / 12)) $((fromY + (y - fromY) * step / 12))
    sleep 0.05
  done
  xdotool mouseup 1
  await_line "$work/drag.out" '^dropped ' 20 || fail "the drag did not end"
  # Closing its input ends the source, so its window covers nothing later.
  exec 6>&-
  grep -q '^dropped copy$' "$work/drag.out" || fail "the app did not take the dropped $(basename "$file")"
}

# Home's window colour and the dashed line's white at 14 % over it.
deck_drop_pixels() {
  python3 - "$work/window.rgb" "$width" "$height" "$@" <<'PY'
import sys
path, width, height, question = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
data = open(path, "rb").read()
if len(data) != width * height * 3:
    sys.exit(1)
x0, y0, x1, y1 = (int(v) for v in sys.argv[5:9])
x0, y0, x1, y1 = max(0, x0), max(0, y0), min(width, x1), min(height, y1)
window, dash = (28, 28, 31), (60, 60, 62)
def row(y):
    segment = data[(y * width + x0) * 3:(y * width + x1) * 3]
    return list(zip(segment[0::3], segment[1::3], segment[2::3]))
def near(p, q, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(p, q))
# A dashed edge: many short runs of the line's colour across the row, none of them long.
edges = []
for y in range(y0, y1):
    count = longest = run = 0
    for p in row(y):
        run = run + 1 if near(p, dash, 10) else 0
        count += run > 0
        longest = max(longest, run)
    if count >= 40 and longest <= 12:
        edges.append(y)
zone = (edges[0], edges[-1]) if len(edges) >= 2 and edges[-1] - edges[0] >= 40 else None
if question == "zone":
    if zone:
        xs = [x for y in zone for x, p in enumerate(row(y), start=x0) if near(p, dash, 10)]
        print(min(xs), zone[0], max(xs), zone[1])
elif question == "tile":
    # A picture: at least 60 rows in a row, each with 120 pixels off the window colour.
    if zone:
        sys.exit()
    start = None
    lefts, rights = [], []
    for y in range(y0, y1 + 1):
        xs = [x for x, p in enumerate(row(y), start=x0) if not near(p, window, 20)] if y < y1 else []
        if len(xs) >= 120:
            start = y if start is None else start
            lefts.append(xs[0])
            rights.append(xs[-1])
            continue
        if start is not None and y - start >= 60:
            print(min(lefts), start, max(rights), y - 1)
            break
        start, lefts, rights = None, [], []
PY
}
deck_drop_zone() { deck_drop_pixels zone "$@"; }
deck_tile_at=()
deck_tile() {
  local found
  found=$(deck_drop_pixels tile "$@") && [ -n "$found" ] && read -r -a deck_tile_at <<<"$found"
}

deck_built() {
  python3 - "$DOREDIZ_WORKSPACE" "$1" "$2" <<'PY'
import json, os, sys
folder, deck, name = sys.argv[1:4]
try:
    record = json.load(open(os.path.join(folder, "decks", deck + ".json")))
except (OSError, ValueError):
    sys.exit(1)
slides = record.get("slides") or []
if record.get("name") != name or not slides:
    sys.exit(1)
cues = [c if isinstance(c, str) else c.get("id") for s in slides for c in s.get("cues", [])]
originals = {s.get("original") for s in slides}
built = [c for c in cues if c and c not in originals]
sys.exit(0 if built and all(os.path.exists(os.path.join(folder, "cues", c, "cue.json")) for c in cues) else 1)
PY
}

await_deck_tile() {
  local deck=$1 name=$2 seconds=${7:-120}
  await_every 0.5 "$seconds" deck_built "$deck" "$name" || fail "the workspace holds no built deck $deck"
  tile_seen() { grab_window && deck_tile "$@"; }
  await_every 0.3 30 tile_seen "${@:3:4}"
}
