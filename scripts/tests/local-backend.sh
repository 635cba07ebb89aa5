#!/usr/bin/env bash
# scripts/run's local backend with the build's real stand-ins and a stand-in app (a script that
# records what it was given, asks the sign-in site for its login page, again while the site is
# not up yet, and, while HOLD exists, runs until HOLD.quit appears): the app started at once
# beside the stand-ins, before a slow one is up, and a stand-in that does not start ending the
# run and its app; one set of stand-ins on free ports for a run and the runs
# beside it, stopped when the app that started them ends; a stale record, a dead stand-in and
# two runs at once; the choice recorded for the desktop's own launches, whose launcher reuses the
# set; the Google tokens kept from one set to the next; the update stand-in's signing key there
# at the app's start, and made again when its public half is gone; a named backend starts
# nothing (and is the recorded choice); a missing or broken table, a data folder that cannot be
# written and a build without its resources are one line each.
#
# local-backend.sh SOURCE_DIR BUILD_DIR, inside scripts/with-services (private XDG folders).
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d "${XDG_RUNTIME_DIR:-/tmp}/local-backend-test.XXXXXX")
pids=()
trap 'touch "$work"/hold*.quit 2>/dev/null || true; for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  for log in "$work"/*.err "$XDG_RUNTIME_DIR"/dorediz-local-backend/*.log; do
    [ -e "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
  done
  exit 1
}
await() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.05
  done
}

# The build: the real stand-ins and resources, the app and what it starts as stand-ins.
bin="$work/build/bin"
mkdir -p "$bin" "$work/build/share"
ln -s "$(cd "$build_dir/share/dorediz" && pwd)" "$work/build/share/dorediz"
for program in signin-standin scripted-model-server speech-standin google-standin analytics-standin update-standin \
  test-authority; do
  [ -x "$build_dir/bin/$program" ] || { echo "SKIPPED: no $program in the build"; exit 77; }
  ln -s "$build_dir/bin/$program" "$bin/$program"
done
# The sign-in stand-in, held back while the file HOLD_SIGNIN names exists (a slow start), and a
# start that fails when it says "fail"; otherwise it is the real one from its first instant.
rm "$bin/signin-standin"
cat >"$bin/signin-standin" <<EOF
#!/usr/bin/env bash
while [ -n "\${HOLD_SIGNIN:-}" ] && [ -e "\$HOLD_SIGNIN" ]; do
  if [ "\$(cat "\$HOLD_SIGNIN")" = fail ]; then
    echo "signin-standin: the port is taken" >&2
    exit 1
  fi
  sleep 0.05
done
exec "$(cd "$build_dir/bin" && pwd)/signin-standin" "\$@"
EOF
chmod +x "$bin/signin-standin"
for program in dorediz-camera dorediz-camera-helper dorediz-overlay dorediz-overlay-renderer dorediz-pdf-page; do
  printf '#!/bin/sh\nexit 0\n' >"$bin/$program"
  chmod +x "$bin/$program"
done
cat >"$bin/dorediz" <<'EOF'
#!/usr/bin/env bash
out="$FAKE_APP_OUT.$$"
env | grep -E '^DOREDIZ_(BACKEND|EXTRA_CA|GOOGLE_ORIGIN|RESOURCES)=' | sort >"$out.tmp"
echo "args $*" >>"$out.tmp"
# Its table, authorities and the update stand-in's key are whole from its start.
for name in DOREDIZ_BACKEND DOREDIZ_EXTRA_CA; do
  [ -s "${!name}" ] || echo "missing $name" >>"$out.tmp"
done
[ -s "$DOREDIZ_RESOURCES/update-key.pub" ] || echo "missing update-key.pub" >>"$out.tmp"
cp "$out.tmp" "$out.started"
python3 - >>"$out.tmp" 2>&1 <<'PY'
import http.client, json, os, time
from urllib.parse import urlsplit
origin = urlsplit(json.load(open(os.environ["DOREDIZ_BACKEND"]))["signInOrigin"])
# A site not up yet is asked again, as the app's requests are.
for attempt in range(400):
    try:
        connection = http.client.HTTPConnection(origin.hostname, origin.port, timeout=10)
        connection.request("GET", "/desktop-login?state=probe")
        break
    except ConnectionRefusedError:
        time.sleep(0.05)
answer = connection.getresponse()
print("login", answer.status, (answer.getheader("Location") or "")[:15])
PY
mv "$out.tmp" "$out"
if [ -n "${FAKE_APP_HOLD:-}" ]; then
  while [ ! -e "$FAKE_APP_HOLD.quit" ]; do sleep 0.05; done
fi
EOF
chmod +x "$bin/dorediz"

export DISPLAY=:99 FAKE_APP_OUT="$work/app"
unset DOREDIZ_BACKEND
runtime="$XDG_RUNTIME_DIR/dorediz-local-backend"
record="$runtime/stand-ins.json"
state="$XDG_DATA_HOME/dorediz/local-backend"

# run NAME [HOLD]: scripts/run --build in the background (pid in last), its output in NAME.*.
run() {
  if [ -n "${2:-}" ]; then
    FAKE_APP_HOLD="$work/$2" "$source_dir/scripts/run" --build "$work/build" >"$work/$1.out" 2>"$work/$1.err" &
  else
    "$source_dir/scripts/run" --build "$work/build" >"$work/$1.out" 2>"$work/$1.err" &
  fi
  last=$!
  pids+=("$last")
}
# The set as "NAME:PID" words. A stand-in runs while its pid is still that program: on a busy
# machine a pid soon names another process or a thread of one, which kill -0 would count.
set_pids() { python3 -c 'import json, sys; print(" ".join(sorted(f"{n}:{p}" for n, p in json.load(open(sys.argv[1]))["pids"].items())))' "$record"; }
stand_in_running() {
  local exe
  exe=$(readlink "/proc/${1#*:}/exe" 2>/dev/null) || return 1
  exe=${exe% (deleted)}
  [ "${exe##*/}" = "${1%%:*}" ]
}
all_running() {
  local one
  for one in $1; do stand_in_running "$one" || return 1; done
}
none_running() {
  local one
  for one in $1; do ! stand_in_running "$one" || return 1; done
}
app_outputs() { ls "$work"/app.* 2>/dev/null | grep -Ev '\.(tmp|started)$' | wc -l; }
started_apps() { ls "$work"/app.*.started 2>/dev/null | wc -l; }
backend_of() { sed -n 's/^DOREDIZ_BACKEND=//p' "$1"; }
newest_app() { ls -t "$work"/app.* | grep -Ev '\.(tmp|started)$' | head -n 1; }
finish() { touch "$work/$1.quit"; wait "$2" || fail "the run ended with status $?: $(cat "$work"/*.err)"; }

# A run starts the set, the app reaches the sign-in site over plain http, and a second run's
# app (which hands over to the first at once) reuses the set and leaves it running.
run first hold1
first=$last
await 90 test -e "$record" || fail "no record of the stand-ins"
await 30 eval '[ "$(app_outputs)" -ge 1 ]' || fail "the app did not start"
app1=$(newest_app)
grep -q '^login 302 dorediz://auth?' "$app1" || fail "the app did not reach the sign-in site: $(cat "$app1")"
! grep -q '^missing' "$app1" || fail "the first run's app started without what it reads: $(cat "$app1")"
[ "$(stat -c %a "$state/update-signing.pem")" = 600 ] || fail "the update signing key is open to others"
grep -q '^DOREDIZ_EXTRA_CA=' "$app1" && grep -q '^DOREDIZ_GOOGLE_ORIGIN=https://127.0.0.1:' "$app1" ||
  fail "the app is not pointed at the stand-ins: $(cat "$app1")"
set1=$(set_pids)
token1=$(sed -n 's/^token //p' "$runtime/google-standin.out")
[ -n "$token1" ] || fail "the Google stand-in printed no token"
[ "$(stat -c %a "$state/google-tokens.json")" = 600 ] || fail "the kept tokens are open to others"
[ "$(wc -w <<<"$set1")" -eq 6 ] || fail "not six stand-ins: $set1"
all_running "$set1" || fail "a stand-in is not running"
[ "$(stat -c %a "$state")" = 700 ] || fail "the state folder is open to others"
if command -v xdg-mime >/dev/null; then
  [ "$(xdg-mime query default x-scheme-handler/dorediz)" = com.revudizer.dorediz.desktop ] ||
    fail "the dorediz:// handler is not registered"
fi
grep -qxF "Exec=$work/build/bin/dorediz %u" "$XDG_DATA_HOME/applications/com.revudizer.dorediz.desktop" ||
  fail "the handler does not start this build's app"
run second
wait "$last" || fail "the second run ended with status $?"
[ "$(backend_of "$(newest_app)")" = "$(backend_of "$app1")" ] || fail "the second run's app got another backend"
[ "$(set_pids)" = "$set1" ] && all_running "$set1" || fail "the second run changed the set"
echo "one set for a run and the run beside it"

# The choice is recorded for the desktop's own launches: its launcher, run as the bare app runs
# it (with only a session's environment), reuses the set and hands the app its address.
choice="$XDG_CONFIG_HOME/dorediz/backend-choice.json"
words=$(python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); print(r["app"]); print("\n".join(r["launcher"]))' \
  "$choice" 2>/dev/null) || fail "no recorded choice: $(cat "$choice" 2>/dev/null)"
mapfile -t launcher <<<"$words"
[ "${launcher[0]}" = "$work/build/bin/dorediz" ] || fail "the record names another app: ${launcher[0]}"
env -i HOME="$HOME" DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" XDG_DATA_HOME="$XDG_DATA_HOME" \
  XDG_CONFIG_HOME="$XDG_CONFIG_HOME" FAKE_APP_OUT="$FAKE_APP_OUT" DOREDIZ_RECORDED_LAUNCH=1 \
  DOREDIZ_LAUNCH_URL=dorediz://open "${launcher[@]:1}" -- --at-login >"$work/desktop.out" 2>"$work/desktop.err" ||
  fail "the recorded launcher ended with $?"
desktop_app=$(newest_app)
[ "$(backend_of "$desktop_app")" = "$(backend_of "$app1")" ] || fail "the desktop's launch got another backend"
grep -qxF 'args --at-login dorediz://open' "$desktop_app" || fail "the desktop's launch lost its arguments: $(cat "$desktop_app")"
[ "$(set_pids)" = "$set1" ] || fail "the desktop's launch changed the set"
echo "the recorded choice starts the desktop's launches on the same set"

# A stand-in that dies while the app runs stays dead for that app; once it quits, the rest
# goes, and the next run starts the whole set again.
kill -TERM "$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["pids"]["scripted-model-server"])' "$record")"
finish hold1 "$first"
await 10 none_running "$set1" || fail "the stand-ins outlived the app: $set1"
[ ! -e "$record" ] || fail "the record outlived the set"
run third hold3
third=$last
await 90 test -e "$record" || fail "no record of the new set"
set3=$(set_pids)
all_running "$set3" || fail "the new set is not running"
[ "$(sed -n 's/^token //p' "$runtime/google-standin.out")" = "$token1" ] ||
  fail "the new set's Google stand-in takes another token: the app's kept one would fail"
echo "the app's end stops the set; the next run starts it again"

# A launcher killed outright leaves its set; a later run takes it over, and replaces it once a
# stand-in of it is gone.
kill -KILL "$third"
touch "$work/hold3.quit"
run fourth hold4
fourth=$last
await 30 eval '[ "$(app_outputs)" -ge 4 ]' || fail "the fourth run's app did not start"
[ "$(set_pids)" = "$set3" ] || fail "a whole set was not reused"
finish hold4 "$fourth"
await 10 none_running "$set3" || fail "the run that took the set over did not stop it"
echo "a set left by a killed run is taken over and stopped"

# A stale record naming another process: that process is left alone and a new set starts.
sleep 300 &
other=$!
pids+=("$other")
mkdir -p "$runtime"
printf '{"set": "old", "owner": 1, "env": {}, "pids": {"signin-standin": %d}}' "$other" >"$record"
run fifth hold5
fifth=$last
await 90 eval '[ "$(set_pids)" != "signin-standin:$other" ]' || fail "the stale record was not replaced"
kill -0 "$other" || fail "a process of another program was stopped"
kill "$other"
# Two runs at once share one set.
run sixth hold6
sixth=$last
await 30 eval '[ "$(app_outputs)" -ge 6 ]' || fail "the runs' apps did not start"
set5=$(set_pids)
finish hold6 "$sixth"
all_running "$set5" || fail "the sixth run stopped a set it did not start"
finish hold5 "$fifth"
await 10 none_running "$set5" || fail "the set outlived its run"
rm -f "$work"/app.*
run seventh hold7 && seventh=$last
run eighth hold8 && eighth=$last
await 90 eval '[ "$(app_outputs)" -ge 2 ]' || fail "two runs at once did not both start their apps"
apps=($(ls "$work"/app.* | grep -Ev '\.(tmp|started)$'))
[ "$(backend_of "${apps[0]}")" = "$(backend_of "${apps[1]}")" ] || fail "two runs at once started two sets"
[ "$(pgrep -c -f "^$bin/scripted-model-server" || true)" -le 1 ] || fail "two agent stand-ins run"
finish hold8 "$eighth"
finish hold7 "$seventh"
echo "a stale record is replaced; runs at once share one set"

# The app starts at once beside the stand-ins: while the sign-in stand-in is not up its app has
# started, with its table and authorities, and it reaches the site once the site is up.
rm -f "$work"/app.*
# A kept signing key whose public half is gone is made again before the app starts.
rm "$state/update-signing.pem.pub"
echo hold >"$work/signin-held"
HOLD_SIGNIN="$work/signin-held" run ninth hold9
ninth=$last
await 30 eval '[ "$(started_apps)" -ge 1 ]' || fail "the app was not started beside a stand-in not up yet"
! grep -q '^missing' "$work"/app.*.started || fail "the app started without its table: $(cat "$work"/app.*.started)"
[ "$(app_outputs)" -eq 0 ] || fail "the app reached a sign-in site that was not up"
rm "$work/signin-held"
await 30 eval '[ "$(app_outputs)" -ge 1 ]' || fail "the app did not reach the sign-in site once it was up"
grep -q '^login 302 dorediz://auth?' "$(newest_app)" || fail "the app did not reach the sign-in site: $(cat "$(newest_app)")"
set9=$(set_pids)
all_running "$set9" || fail "the set is not running"
finish hold9 "$ninth"
await 10 none_running "$set9" || fail "the stand-ins outlived the app that started beside them"
# A stand-in that does not start ends the run, the app started beside it and the rest of the set.
echo fail >"$work/signin-held"
HOLD_SIGNIN="$work/signin-held" run tenth hold10
tenth=$last
status=0
wait "$tenth" || status=$?
[ "$status" = 1 ] || fail "a stand-in that did not start: status $status, not 1"
[ "$(cat "$work/tenth.err")" = "run: the local signin-standin did not start (signin-standin: the port is taken)" ] ||
  fail "a stand-in that did not start: not its one line: $(cat "$work/tenth.err")"
[ ! -e "$record" ] || fail "a set that did not start left its record"
[ -z "$(pgrep -f "^$bin/(scripted-model-server|speech-standin|google-standin|analytics-standin|update-standin)" || true)" ] ||
  fail "the set outlived a stand-in that did not start"
[ -z "$(pgrep -f "^bash $bin/dorediz" || true)" ] || fail "the app outlived a stand-in that did not start"
echo "the app starts beside the stand-ins; one that does not start ends the run"

# A named backend starts nothing; a missing or broken one, a data folder that cannot be
# written, or a build without the app's resources, is one line.
cp "$source_dir/resources/backend.json" "$work/named.json"
"$source_dir/scripts/run" --build "$work/build" --backend "$work/named.json" >"$work/named.out" 2>&1 ||
  fail "run --backend ended with $?"
[ "$(backend_of "$(newest_app)")" = "$work/named.json" ] || fail "the app did not get the named table"
[ ! -e "$record" ] || fail "run --backend started stand-ins"
python3 -c 'import json, sys; assert json.load(open(sys.argv[1]))["backend"] == sys.argv[2]' "$choice" "$work/named.json" ||
  fail "the named backend is not the recorded choice: $(cat "$choice")"
printf '{"signInOrigin": ' >"$work/broken.json"
touch "$work/plain-file"
for case in "DOREDIZ_BACKEND=$work/missing.json:2" "DOREDIZ_BACKEND=$work/broken.json:2" \
  "XDG_DATA_HOME=$work/plain-file/data:1" "DOREDIZ_RESOURCES=$work/no-resources:1"; do
  setting=${case%:*} want=${case##*:}
  status=0
  env "$setting" "$source_dir/scripts/run" --build "$work/build" >"$work/bad.out" 2>"$work/bad.err" || status=$?
  [ "$status" = "$want" ] || fail "$setting: status $status, not $want ($(cat "$work/bad.err"))"
  [ "$(wc -l <"$work/bad.err")" -eq 1 ] || fail "$setting: not one line: $(cat "$work/bad.err")"
  [ ! -e "$record" ] || fail "$setting: stand-ins started"
done
echo "a named backend starts nothing; bad tables and folders are one line"
echo "local-backend: passed"
