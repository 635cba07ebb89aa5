#!/usr/bin/env bash
# Names from a workspace that would steer a terminal (a line feed that forges a line of the
# report, escape sequences, C1 controls, DEL, the line and paragraph separators) or flood it (a
# 60 MiB cue name) through the real tools: every line they print stays one line, escaped as the
# app's log escapes it, with long names cut.
#
# WorkspaceNamesTest.sh DOREDIZ-WORKSPACE IMPORT-DECK DOREDIZ-STATUS WORK-FOLDER
set -euo pipefail
tool=$1
import=$2
status_tool=$3
work=$4
rm -rf "$work"
mkdir -p "$work"
ws=$work/ws
fail() {
  echo "FAILED: $*"
  exit 1
}
"$tool" prepare "$ws" >/dev/null

# Each hostile name, and how the tools show it.
names=(
  $'x.txt\nFORGED line.png'
  $'esc\e]0;owned\a\e[2J.png'
  $'next\xc2\x85line.png'
  $'del\x7f.png'
  $'sep\xe2\x80\xa8.png'
  $'para\xe2\x80\xa9.png'
)
shown=(
  'x.txt\nFORGED line.png'
  'esc\x1b]0;owned\x07\x1b[2J.png'
  'next\u0085line.png'
  'del\x7f.png'
  'sep\u2028.png'
  'para\u2029.png'
)
for name in "${names[@]}"; do
  printf x >"$ws/files/$name"
  mkdir "$ws/cues/$name"
done
long_file=$(printf 'a%.0s' {1..200}).png
printf x >"$ws/files/$long_file"
mkdir "$ws/cues/$(printf 'b%.0s' {1..100})"

# A cue written by the tool with a forging name, and one whose record holds a 60 MiB name.
printf '<h1 style="font-size:32px">Hi</h1>' >"$work/cue.html"
"$tool" write-cue "$ws" evil "$work/cue.html" --name $'Evil\nFORGED on camera \e[2J' --visible >"$work/write.out"
mkdir "$ws/cues/big"
cp "$work/cue.html" "$ws/cues/big/cue.html"
python3 - "$ws/cues/big/cue.json" <<'PY'
import json, sys
json.dump({"id": "big", "name": "n" * (60 << 20), "summary": "s", "x": 0, "y": 0, "visible": True,
           "createdAt": "2026-03-01T09:30:00Z", "updatedAt": "2026-03-01T09:30:00Z"}, open(sys.argv[1], "w"))
PY
printf '{"name": "Deck\\u001b[2J\\u2028FORGED", "slides": [{}]}' >"$work/deck.json"
"$tool" write-deck "$ws" talk "$work/deck.json" >"$work/deck.out"

status=0
"$tool" check "$ws" >"$work/check.out" 2>&1 || status=$?
[ "$status" = 1 ] || fail "check exited with $status"
"$tool" on-camera "$ws" >"$work/on-camera.out" 2>&1 || fail "on-camera exited with $?"
# A slide on camera whose changes by hand name ids that are no ids.
printf '{"deck": "talk", "index": 0, "shown": ["x\\nFORGED by hand", "%s"], "hidden": []}' \
  "$(printf 'c%.0s' {1..100})" >"$ws/slide.json"
"$tool" on-camera "$ws" >"$work/slide.out" 2>&1 || fail "on-camera with a slide exited with $?"
# A file in the workspace that is no PDF: the tool's complaint names it.
printf 'not a pdf' >"$ws/files/"$'x\nFORGED.pdf'
status=0
"$import" "$ws" "$ws/files/"$'x\nFORGED.pdf' >"$work/import.out" 2>&1 || status=$?
[ "$status" = 1 ] || fail "import-deck exited with $status"
# The app's control folder, listed by dorediz-status, holds the same names.
mkdir -p "$work/control/camera-helper" "$work/runtime"
for name in "${names[@]}"; do
  printf '{}' >"$work/control/camera-helper/$name.json"
done
DOREDIZ_CONTROL_FOLDER=$work/control DOREDIZ_RUNTIME_FOLDER=$work/runtime "$status_tool" >"$work/status.out" 2>&1 ||
  fail "dorediz-status exited with $?"

# Nothing any of them printed holds a control, a C1 control or a separator, starts a forged
# line, or runs long.
for out in write check on-camera slide deck import status; do
  file=$work/$out.out
  ! LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]' "$file" || fail "$out printed a control character: $(cat -v "$file")"
  ! LC_ALL=C grep -qE $'\xc2[\x80-\x9f]|\xe2\x80[\xa8\xa9]' "$file" || fail "$out printed a C1 control or a separator"
  ! grep -q '^FORGED' "$file" || fail "$out printed a forged line: $(cat -v "$file")"
  longest=$(LC_ALL=C awk '{ if (length($0) > n) n = length($0) } END { print n + 0 }' "$file")
  [ "$longest" -le 1000 ] || fail "$out printed a line of $longest bytes"
done

expect() {
  grep -qxF -- "$2" "$work/$1.out" || fail "$1 did not print the line [$2]: $(cat -v "$work/$1.out")"
}
for i in "${!names[@]}"; do
  expect check "  ${shown[i]}  1 bytes  picture image/png"
done
expect check "  $(printf 'a%.0s' {1..120})…  1 bytes  picture image/png"
cut_id=$(printf 'b%.0s' {1..48})…
expect check "  PROBLEM $cut_id: '$cut_id' is not a valid cue id: lowercase letters, digits and hyphens, up to 48 characters."
expect check "  PROBLEM x.txt\nFORGED line.png: 'x.txt\nFORGED line.png' is not a valid cue id: lowercase letters, digits and hyphens, up to 48 characters."
big_name=$(printf 'n%.0s' {1..200})…
expect check "  big: \"$big_name\" at (0, 0), scale 1, visible, smallest scale 0.75"
expect check '  evil: "Evil\nFORGED on camera \x1b[2J" at (0, 0), scale 1, visible, smallest scale 0.75'
expect check '  talk: "Deck\x1b[2J\u2028FORGED", 1 slide'
expect on-camera "  big \"$big_name\" at (0, 0)"
expect on-camera '  evil "Evil\nFORGED on camera \x1b[2J" at (0, 0)'
expect slide 'Slide 1 of talk ("Deck\x1b[2J\u2028FORGED")'
expect slide "  put on by hand: x\\nFORGED by hand and $(printf 'c%.0s' {1..48})…"
expect slide "  $(printf 'c%.0s' {1..48})… (no cue record)"
expect deck 'Wrote deck talk: "Deck\x1b[2J\u2028FORGED", 1 slide'
expect import 'import-deck: x\nFORGED.pdf could not be read as a PDF'
for i in "${!names[@]}"; do
  grep -qF -- "  camera-helper/${shown[i]}.json  2 bytes, JSON object (0 keys), modified " "$work/status.out" ||
    fail "dorediz-status did not list ${shown[i]}.json: $(cat -v "$work/status.out")"
done
echo "hostile names: passed"
