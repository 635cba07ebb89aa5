#!/usr/bin/env bash
# The headless app updates itself for real, inside scripts/with-services: app-model-host reads
# the feed of update-standin (the backend's "updateFeed", its test authority trusted with --ca,
# the stand-in's key as "update-key.pub"), downloads the critical 2.0.0, checks it, unpacks it
# into $XDG_DATA_HOME/dorediz/app/2.0.0, points `current` at it, quits and runs the new tree's
# program in its place with its own arguments. A wrongly signed 3.0.0 leaves nothing unpacked.
#
# update-milestone.sh BIN_DIR SOURCE_DIR.
set -euo pipefail
bin=$1
top=$2

work=$(mktemp -d "${XDG_RUNTIME_DIR:-/tmp}/update.XXXXXX")
pids=()
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/children.sh"
trap 'end_children "${pids[@]}"; rm -rf "$work"' EXIT

fail() {
  echo "FAILED: $*"
  for log in "$work"/*.out "$work"/*.err; do
    [ -e "$log" ] && { echo "--- $log"; tail -n 40 "$log"; }
  done
  exit 1
}
. "$(dirname "$0")/waits.sh"

# The new version: its program says it was started, with which arguments, and exits.
mkdir -p "$work/tree/bin" "$work/tree/share/dorediz"
cat >"$work/tree/bin/app-model-host" <<'SH'
#!/bin/sh
echo "2.0.0 $*" >"$RELAUNCHED.part" && mv "$RELAUNCHED.part" "$RELAUNCHED"
SH
chmod 755 "$work/tree/bin/app-model-host"
echo '{"version": "42", "build": "42"}' >"$work/tree/share/dorediz/camera-service.json"
tar --create --file "$work/2.0.0.tar" --directory "$work/tree" .
echo '#!/bin/sh' >"$work/tree/bin/app-model-host"
tar --create --file "$work/3.0.0.tar" --directory "$work/tree" .

"$bin/update-standin" --ca "$work/update-ca.pem" --key "$work/signing.pem" --port-file "$work/update.port" \
  --publish "2.0.0=$work/2.0.0.tar,critical,camera=42" >"$work/standin.out" 2>"$work/standin.err" &
pids+=($!)
await_file "$work/update.port" || fail "the update stand-in did not start"
origin="https://127.0.0.1:$(cat "$work/update.port")"

# The app's resources with the stand-in's public key, and a backend table naming its feed.
mkdir -p "$work/resources"
for entry in "$bin/../share/dorediz"/*; do
  ln -s "$(realpath "$entry")" "$work/resources/$(basename "$entry")"
done
cp "$work/signing.pem.pub" "$work/resources/update-key.pub"
python3 - "$top/resources/backend.json" "$work/backend.json" "$origin/feed.json" <<'PY'
import json, sys
table = json.load(open(sys.argv[1]))
table["updateFeed"] = sys.argv[3]
open(sys.argv[2], "w").write(json.dumps(table))
PY

export DOREDIZ_RESOURCES="$work/resources" DOREDIZ_BACKEND="$work/backend.json"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export RELAUNCHED="$work/relaunched"
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
apps="$XDG_DATA_HOME/dorediz/app"

mkfifo "$work/host.in"
"$bin/app-model-host" --ca "$work/update-ca.pem" <"$work/host.in" >"$work/host.out" 2>"$work/host.err" &
host=$!
pids+=($host)
exec 4>"$work/host.in"
await_file "$RELAUNCHED" || fail "the new version was not started"
[ "$(cat "$RELAUNCHED")" = "2.0.0 --ca $work/update-ca.pem" ] || fail "the new version got: $(cat "$RELAUNCHED")"
[ "$(readlink "$apps/current")" = 2.0.0 ] || fail "current is not 2.0.0"
[ -e "$XDG_CACHE_HOME/dorediz/updates/2.0.0.tar" ] || fail "the checked download is not kept"
wait "$host" || true
python3 - "$XDG_CONFIG_HOME/dorediz/com.revudizer.dorediz.json" <<'PY' || fail "no quiet relaunch record"
import json, sys
record = json.load(open(sys.argv[1]))["update.relaunch"]
sys.exit(0 if record["how"] == "quiet" and record["window"] is False else 1)
PY
echo "relaunched as: $(cat "$RELAUNCHED")"

# A second publish signed by another key: the next run downloads it and refuses it.
rm -f "$RELAUNCHED"
curl -sf --cacert "$work/update-ca.pem" -d "{\"version\": \"3.0.0\", \"archive\": \"$work/3.0.0.tar\", \"critical\": true, \"fault\": \"wrong-signature\"}" \
  "$origin/__publish" >/dev/null || fail "the second publish was refused"
exec 4>&-
mkfifo "$work/host2.in"
"$bin/app-model-host" --ca "$work/update-ca.pem" <"$work/host2.in" >"$work/host2.out" 2>"$work/host2.err" &
host=$!
pids+=($host)
exec 5>"$work/host2.in"
for _ in $(seq 1500); do
  curl -sf --cacert "$work/update-ca.pem" "$origin/__requests" | grep -q '/archives/3.0.0.tar' && break
  sleep 0.02
done
curl -sf --cacert "$work/update-ca.pem" "$origin/__requests" | grep -q '/archives/3.0.0.tar' ||
  fail "3.0.0 was never fetched"
# The refusal is logged once the download is checked.
for _ in $(seq 1500); do
  grep -q "3.0.0 is refused" "$work/host2.err" && break
  sleep 0.02
done
grep -q "3.0.0 is refused: its signature does not match" "$work/host2.err" || fail "no refusal was logged"
exec 5>&-
wait "$host" || true
[ ! -e "$apps/3.0.0" ] || fail "the wrongly signed 3.0.0 was unpacked"
[ ! -e "$XDG_CACHE_HOME/dorediz/updates/3.0.0.tar" ] || fail "the wrongly signed download was kept"
[ ! -e "$RELAUNCHED" ] || fail "something relaunched"
[ "$(readlink "$apps/current")" = 2.0.0 ] || fail "current moved"
echo "PASSED"
