#!/usr/bin/env bash
# Backend tables that are not what they claim, through scripts/run (a stand-in app, which only
# records that it started) and through the build's real app: a FIFO, a device, a folder, a
# table too large, an origin the app refuses, a process substitution's pipe and a missing file
# each end in one line naming the table, status 2, at once (a bound that only catches a hang),
# and never become the recorded choice. A data folder that fills up is one line and status 1; a
# corrupt recorded choice is replaced by the next run.
#
# backend-tables.sh SOURCE_DIR BUILD_DIR, inside scripts/with-services (private XDG folders).
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d "${XDG_RUNTIME_DIR:-/tmp}/backend-tables-test.XXXXXX")
holder=
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

bin="$work/build/bin"
mkdir -p "$bin" "$work/build/share"
ln -s "$(cd "$build_dir/share/dorediz" && pwd)" "$work/build/share/dorediz"
for program in dorediz-camera dorediz-camera-helper dorediz-overlay dorediz-overlay-renderer dorediz-pdf-page \
  signin-standin scripted-model-server speech-standin google-standin analytics-standin update-standin test-authority; do
  printf '#!/bin/sh\nexit 0\n' >"$bin/$program"
  chmod +x "$bin/$program"
done
printf '#!/bin/sh\necho "$DOREDIZ_BACKEND" >>"$FAKE_APP_OUT"\n' >"$bin/dorediz"
chmod +x "$bin/dorediz"
export DISPLAY=:99 FAKE_APP_OUT="$work/started"
unset DOREDIZ_BACKEND
choice="$XDG_CONFIG_HOME/dorediz/backend-choice.json"

# A good table first: it runs, and is the recorded choice the bad ones must leave alone.
cp "$source_dir/resources/backend.json" "$work/good.json"
"$source_dir/scripts/run" --build "$work/build" --backend "$work/good.json" >"$work/out" 2>&1 ||
  fail "a good table: status $? ($(cat "$work/out"))"
[ "$(cat "$work/started")" = "$work/good.json" ] || fail "a good table did not reach the app"
kept=$(cat "$choice")

mkfifo "$work/fifo.json"
mkdir "$work/folder.json"
truncate -s 2M "$work/large.json"
python3 - "$work/good.json" "$work/separator.json" <<'PY'
import json, sys
table = json.load(open(sys.argv[1]))
table["mcpOrigin"] = "https://mcp.example\u2028"
json.dump(table, open(sys.argv[2], "w"))
PY
# "CASE|WHAT THE LINE SAYS": CASE is a path, or "<(…)" for a process substitution of the good table.
cases=(
  "$work/fifo.json|is not a regular file"
  "/dev/zero|is not a regular file"
  "$work/folder.json|is not a regular file"
  "$work/large.json|is too large"
  "$work/separator.json|\"mcpOrigin\" is not an https origin"
  "<(…)|is not a regular file"
  "$work/missing.json|does not exist"
)

# expect_refused WHO STATUS LINE-PATTERN COMMAND...: COMMAND ends within the bound with STATUS and
# one line on stderr matching LINE-PATTERN; the app was not started and the choice is as kept.
expect_refused() {
  local who=$1 want=$2 pattern=$3 status=0
  shift 3
  rm -f "$work/started"
  timeout 20 "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
  [ "$status" = "$want" ] || fail "$who: status $status, not $want ($(cat "$work/err"))"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$who: not one line: $(cat "$work/err")"
  grep -qE "$pattern" "$work/err" || fail "$who: the line is not /$pattern/: $(cat "$work/err")"
  [ ! -e "$work/started" ] || fail "$who: the app was started"
  [ "$(cat "$choice")" = "$kept" ] || fail "$who: the recorded choice changed: $(cat "$choice")"
}

for case in "${cases[@]}"; do
  path=${case%%|*} said=${case#*|}
  for how in --backend DOREDIZ_BACKEND app; do
    if [ "$path" = "<(…)" ]; then
      shown="/dev/fd/[0-9]+|/proc/self/fd/[0-9]+"
      # The pipe's reader is the command itself: the substitution is made in its own line.
      case $how in
        --backend) expect_refused "$how $path" 2 "^run: the backend table ($shown) $said" \
          "$source_dir/scripts/run" --build "$work/build" --backend <(cat "$work/good.json") ;;
        DOREDIZ_BACKEND) expect_refused "$how $path" 2 "^run: the backend table ($shown) $said" \
          env DOREDIZ_BACKEND=<(cat "$work/good.json") "$source_dir/scripts/run" --build "$work/build" ;;
        app) expect_refused "the app, $path" 2 "^dorediz: the backend table ($shown) $said" \
          env DOREDIZ_BACKEND=<(cat "$work/good.json") "$build_dir/bin/dorediz" ;;
      esac
      continue
    fi
    case $how in
      --backend) expect_refused "$how $path" 2 "^run: the backend table $path:? $said" \
        "$source_dir/scripts/run" --build "$work/build" --backend "$path" ;;
      DOREDIZ_BACKEND) expect_refused "$how $path" 2 "^run: the backend table $path:? $said" \
        env DOREDIZ_BACKEND="$path" "$source_dir/scripts/run" --build "$work/build" ;;
      app) expect_refused "the app, $path" 2 "^dorediz: the backend table $path:? $said" \
        env DOREDIZ_BACKEND="$path" "$build_dir/bin/dorediz" ;;
    esac
  done
done
echo "bad tables are one line and status 2, through scripts/run and the app"

# A FIFO with a writer that never writes: the table is still refused at once, not waited on.
sleep 600 >"$work/fifo.json" &
holder=$!
expect_refused "a held FIFO" 2 "is not a regular file" "$source_dir/scripts/run" --build "$work/build" --backend "$work/fifo.json"
expect_refused "the app, a held FIFO" 2 "is not a regular file" env DOREDIZ_BACKEND="$work/fifo.json" "$build_dir/bin/dorediz"
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=
echo "a FIFO with a writer is refused at once"

# A data folder that is full: one line naming what could not be written, status 1. A small
# file system of its own, in a mount namespace of this test's.
if unshare -Urm true 2>/dev/null; then
  status=0
  unshare -Urm bash -c '
    set -e
    full=$1/full
    mkdir -p "$full"
    mount -t tmpfs -o size=64k tmpfs "$full"
    mkdir -p "$full/data"
    head -c 1M /dev/zero >"$full/filler" 2>/dev/null || true
    XDG_DATA_HOME=$full/data timeout 20 "$2/scripts/run" --build "$1/build" --backend "$1/good.json" \
      >"$1/out" 2>"$1/err" </dev/null
  ' sh "$work" "$source_dir" || status=$?
  [ "$status" = 1 ] || fail "a full data folder: status $status, not 1 ($(cat "$work/err"))"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "a full data folder: not one line: $(cat "$work/err")"
  grep -qE "^run: $work/full/data/\S+ cannot be written \(No space left on device\)$" "$work/err" ||
    fail "a full data folder: the line does not name it: $(cat "$work/err")"
  echo "a full data folder is one line and status 1"
else
  echo "a full data folder: not tried (no user namespace for a small file system)"
fi

# A corrupt recorded choice is replaced by the next run's.
printf '{"app": "%s", "backend": ' "$bin/dorediz" >"$choice"
"$source_dir/scripts/run" --build "$work/build" --backend "$work/good.json" >"$work/out" 2>&1 ||
  fail "a run over a corrupt choice: status $? ($(cat "$work/out"))"
[ "$(cat "$choice")" = "$kept" ] || fail "the corrupt choice was not replaced: $(cat "$choice")"
echo "a corrupt recorded choice is replaced"
echo "backend-tables: passed"
