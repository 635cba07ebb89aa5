# Sourced by the milestones that drop a presentation on the running `dorediz`, after
# milestone-work.sh (work, pids, fail) and app-window.sh (app, win, grab_window), with bin and top:
#
#   deck_drop_needs            skips the test (exit 77) without LibreOffice's UNO bridge
#   make_test_pptx OUT         a one-slide deck written by LibreOffice Impress: "Revenue grew",
#                              "Sales up in every region", with speaker notes
#   deck_build_script OUT FILE ID NAME [BEFORE.json]
#                              a scripted-model-server script: BEFORE's answers, then the turn
#                              that makes deck ID ("NAME") from FILE, make_test_pptx's deck in
#                              the files folder (import_deck, then build_deck with one statement
#                              card from its slide, then a closing reply)
#   await_deck_build [SECONDS] until the build's answer has gone back to the model (the script's
#                              model server writes its requests to $work/model.out)
#   drop_file_on X Y FILE      FILE dragged from another window (tools/drag-source) and dropped
#                              at X, Y of the app's window; fails unless the drop was taken
#   drop_deck_on X Y FILE NAME drop_file_on until the deck's turn reaches the model, three tries
#                              at most (a lost one's picture is $review/NAME-drop-N-lost.png)
#   deck_drop_zone X0 Y0 X1 Y1 the dashed "No decks yet" zone of Home's Decks section in that box
#                              of $work/window.rgb: "LEFT TOP RIGHT BOTTOM", or nothing
#   deck_built ID NAME         the workspace holds deck ID named NAME whose slides are built
#                              cards (not only the file's own pages), every cue of them written
#   deck_tile X0 Y0 X1 Y1      a tile's picture in that box of $work/window.rgb (no dashed zone
#                              left there): "LEFT TOP RIGHT BOTTOM" of it in deck_tile_at
#   await_deck_tile ID NAME LOCATE...
#                              waits for deck_built, then until LOCATE (a command that takes a
#                              fresh picture, scrolls if it must and calls deck_tile) succeeds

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

await_deck_build() { await_line "$work/model.out" '"call_id":"deck-2","output"' "${1:-120}"; }

# The drag source opens clear of the drop point; the press is in its middle, the pointer then
# travels in steps and stays over the target a moment before the release. Points
# on screen come from the pointer itself: under a window manager's frame the geometry that
# xdotool reports for a window is off by the frame's title.
deck_drop_fail() {
  if declare -F fail_seen >/dev/null; then fail_seen "$@"; else fail "$@"; fi
}
pointer_at() { xdotool getmouselocation --shell | awk -F= '/^X=/ { x = $2 } /^Y=/ { y = $2 } END { print x, y }'; }
drop_file_on() {
  local x=$1 y=$2 file=$3 sourceX=0 sourceY=0 source fromX fromY step
  xdotool mousemove --window "$win" "$x" "$y"
  read -r x y < <(pointer_at)
  ((x > 400 || y > 400)) || sourceX=600
  rm -f "$work/drag.in"
  mkfifo "$work/drag.in"
  "$bin/drag-source" --at "$sourceX,$sourceY" "$file" <"$work/drag.in" >"$work/drag.out" 2>"$work/drag.err" &
  pids+=($!)
  exec 6>"$work/drag.in"
  await_line "$work/drag.out" '^ready$' 20 || fail "the drag source did not start"
  await 10 eval 'xdotool search --onlyvisible --name "^drag-source$" >/dev/null' || fail "the drag source shows no window"
  source=$(xdotool search --onlyvisible --name "^drag-source$" | head -n 1)
  xdotool mousemove --window "$source" 60 60
  read -r fromX fromY < <(pointer_at)
  xdotool mousedown 1
  # The source takes the pointer for its drag only once the press has reached it.
  sleep 0.3
  for step in $(seq 1 24); do
    xdotool mousemove $((fromX + (x - fromX) * step / 24)) $((fromY + (y - fromY) * step / 24))
    sleep 0.05
  done
  # A few moves over the target, so it has answered that it takes the drop before the release.
  for step in 3 0 3 0; do
    xdotool mousemove $((x + step)) "$y"
    sleep 0.15
  done
  xdotool mouseup 1
  await_line "$work/drag.out" '^dropped ' 20 || fail "the drag did not end"
  # Closing its input ends the source, so its window covers nothing later.
  exec 6>&-
  grep -q '^dropped copy$' "$work/drag.out" || deck_drop_fail "the app did not take the dropped $(basename "$file")"
}

# Under a loaded Xvfb a taken drop now and then never reaches the section: a second try is
# told, a third is a failure.
drop_deck_on() {
  local tries
  for tries in 1 2 3; do
    drop_file_on "$1" "$2" "$3"
    await_line "$work/model.out" 'Make a deck from this presentation\.' 30 && return 0
    ((tries < 3)) || fail_seen "the dropped deck's turn did not reach the model"
    save_window "$4-drop-$tries-lost"
    echo "the drop $tries was taken but not seen by the Decks section"
  done
}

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
# The flat faces of the page around a tile: the window, cards and raised controls.
plain = [(window, 4), ((34, 34, 38), 1), ((43, 43, 48), 1)]
def row(y):
    segment = data[(y * width + x0) * 3:(y * width + x1) * 3]
    return list(zip(segment[0::3], segment[1::3], segment[2::3]))
def near(p, q, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(p, q))
# A dashed edge: short runs of the line's colour covering much of a long stretch of the row,
# none of them long (text has short runs too, but sparse and over shorter stretches); the
# zone is a top and a bottom edge of the same stretch.
edges = []
for y in range(y0, y1):
    xs, longest, run = [], 0, 0
    for x, p in enumerate(row(y), start=x0):
        run = run + 1 if near(p, dash, 10) else 0
        if run:
            xs.append(x)
        longest = max(longest, run)
    # The longest stretch of dashes with gaps of at most 6 between them.
    groups = []
    for x in xs:
        if groups and x - groups[-1][-1] <= 6:
            groups[-1].append(x)
        else:
            groups.append([x])
    dashes = max(groups, key=len) if groups else []
    if dashes and dashes[-1] - dashes[0] >= 300 and longest <= 12:
        edges.append((y, dashes[0], dashes[-1]))
zone = None
for i, (top, left, right) in enumerate(edges):
    for bottom, l, r in edges[i + 1:]:
        if bottom - top >= 40 and abs(l - left) <= 3 and abs(r - right) <= 3:
            zone = (left, top, right, bottom)
            break
    if zone:
        break
if question == "zone":
    if zone:
        print(*zone)
elif question == "tile":
    # A picture: at least 60 rows in a row, each with 60 pixels off the flat window colour
    # (a slide's dark backdrop differs from it by only a few levels).
    if zone:
        sys.exit()
    start = None
    lefts, rights = [], []
    for y in range(y0, y1 + 1):
        xs = [x for x, p in enumerate(row(y), start=x0) if not any(near(p, flat, t) for flat, t in plain)] if y < y1 else []
        if len(xs) >= 60:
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
  local deck=$1 name=$2
  shift 2
  await_every 0.5 120 deck_built "$deck" "$name" || deck_drop_fail "the workspace holds no built deck $deck"
  await_every 0.3 30 "$@"
}
