#!/usr/bin/env bash
# While another overlay owns the page folder (the headless job, or the app), compose and follow
# of another workspace refuse with the owner's line and leave the page as it is; the job's own
# follower, which inherits the job's lock, keeps composing. A follower that finds the page taken
# meanwhile stops.
#
# page-owner-test.sh BIN-DIR SOURCE-DIR
set -uo pipefail
bin=$(cd "$1" && pwd)
source_dir=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
failed() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
# await SECONDS COMMAND...: true once COMMAND succeeds within SECONDS.
await() {
  local until=$((SECONDS + $1))
  shift
  while [ "$SECONDS" -lt "$until" ]; do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export DOREDIZ_CONTROL_FOLDER="$work/control" DOREDIZ_RUNTIME_FOLDER="$work/run"
unset XDG_RUNTIME_DIR
page=$DOREDIZ_RUNTIME_FOLDER
tool="$bin/dorediz-workspace"

# The job's own programs from the build; the camera and overlay host only live.
mkdir -p "$work/job/bin"
ln -s "$bin/dorediz-workspace" "$bin/overlay-install" "$work/job/bin/"
for program in dorediz-camera dorediz-overlay; do
  printf '#!/bin/sh\necho "$(basename "$0")" >>"%s/calls"\nexec sleep 600\n' "$work" >"$work/job/bin/$program"
  chmod +x "$work/job/bin/$program"
done

card() { # card WORKSPACE ID COLOUR
  printf '<div style="background:%s">%s</div>' "$3" "$2" >"$work/$2.html"
  "$tool" write-cue "$1" "$2" "$work/$2.html" --name "$2" --visible >/dev/null
}
"$tool" prepare "$work/ours" >/dev/null && card "$work/ours" ours '#00ff00'
"$tool" prepare "$work/other" >/dev/null && card "$work/other" other '#ff0000'

snapshot() { (cd "$page" && find . -type f ! -name overlay.lock -print0 | sort -z | xargs -0 sha1sum); }
# refuses LABEL OWNER-LINE: compose and follow of the other workspace end with 1, saying the
# owner's line, and change nothing in the page folder.
refuses() {
  local label=$1 owner=$2 before status err
  before=$(snapshot)
  for command in compose follow; do
    timeout -k 5 20 "$tool" "$command" "$work/other" >"$work/out" 2>"$work/err"
    status=$?
    err=$(cat "$work/err")
    local doing=composing
    [ "$command" = follow ] && doing=following
    [ "$status" -eq 1 ] || failed "$label: $command ended with $status: $(cat "$work/out") $err"
    [ "$err" = "dorediz-workspace: $owner; not $doing" ] || failed "$label: $command said '$err'"
  done
  [ "$(snapshot)" = "$before" ] || failed "$label: the page folder changed"
  ! grep -qs other "$page/cues.json" || failed "$label: the other workspace's card is on the page"
}

# The headless job, a process group of its own, composing and following our workspace.
setsid bash "$source_dir/scripts/run-cues" --build "$work/job" --workspace "$work/ours" \
  >"$work/job.out" 2>"$work/job.err" &
job=$!
pids+=("$job")
if ! await 30 grep -qs dorediz-camera "$work/calls"; then
  failed "the job did not start: $(cat "$work/job.out" "$work/job.err")"
else
  await 20 grep -qs '"ours"' "$page/cues.json" || failed "the job's follower composed nothing"
  refuses "the job" "another dorediz overlay is already running (pid $job): scripts/run-cues"
  # The job's follower keeps composing: a second card of ours reaches the page.
  card "$work/ours" second '#0000ff'
  await 20 grep -qs '"second"' "$page/cues.json" ||
    failed "the job's follower no longer composes: $(cat "$work/job.out" "$work/job.err")"
  kill -TERM -- "-$job"
  wait "$job" 2>/dev/null
  await 10 sh -c "! kill -0 -- -$job 2>/dev/null" || failed "the job's parts outlived it"
fi
pids=()

# The app, holding the lock as it does (its own descriptor, its record), for the same calls.
rm -f "$page/overlay.lock"
(umask 077 && printf '4242\nthe dorediz app\n' >"$page/overlay.lock")
setsid flock -w 10 "$page/overlay.lock" sleep 600 &
app=$!
pids+=("$app")
await 10 sh -c "! flock -n '$page/overlay.lock' true" || failed "the stand-in app took no lock"
refuses "the app" "another dorediz overlay is already running (pid 4242): the dorediz app"
{ kill -KILL -- "-$app" && wait "$app"; } 2>/dev/null
pids=()

# A follower that finds the page taken when it next updates stops, and writes nothing.
"$tool" follow "$work/other" >"$work/follow.out" 2>"$work/follow.err" &
follower=$!
pids+=("$follower")
await 20 grep -qs '"other"' "$page/cues.json" || failed "a lone follower composed nothing: $(cat "$work/follow.err")"
setsid flock -w 10 "$page/overlay.lock" sleep 600 &
app=$!
pids+=("$app")
await 10 sh -c "! flock -n '$page/overlay.lock' true" || failed "the stand-in app took no lock"
before=$(snapshot)
card "$work/other" later '#ffff00'
if await 20 sh -c "! kill -0 $follower 2>/dev/null"; then
  wait "$follower"
  status=$?
  [ "$status" -eq 1 ] || failed "the stopped follower ended with $status"
  grep -qx "dorediz-workspace: another dorediz overlay is already running (pid 4242): the dorediz app; not following" \
    "$work/follow.err" || failed "the stopped follower said '$(cat "$work/follow.err")'"
else
  failed "the follower went on while another overlay owns the page"
fi
[ "$(snapshot)" = "$before" ] || failed "the follower wrote into the page after it was taken"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "compose and follow left another owner's page alone; the owner's follower went on"
