#!/usr/bin/env bash
# Every program and script that uses the runtime folder takes it only as this user's own
# private folder, however it was chosen (DOREDIZ_RUNTIME_FOLDER, $XDG_RUNTIME_DIR/dorediz, the
# /dev/shm fallback): a missing one is made 0700; another user's, one others may write, a link
# or a file ends the program with one line naming the folder and why, status 1, and nothing is
# written there or through the link. A link planted in a good folder is never written through.
#
# runtime-folder.sh BIN-DIR SOURCE-DIR
#
# The fallback cases run in a mount namespace of their own with a fresh /dev/shm (skipped
# where one cannot be made); another user's folder needs root.
set -uo pipefail
bin=$(cd "$1" && pwd)
source_dir=$2

if [ "${RUNTIME_FOLDER_TEST_SHM:-}" != private ]; then
  if [ "$(id -u)" -eq 0 ] &&
    unshare -m sh -c 'mount -t tmpfs -o mode=1777 none /dev/shm' 2>/dev/null; then
    exec unshare -m bash -c 'mount -t tmpfs -o mode=1777 none /dev/shm && exec "$0" "$@"' \
      env RUNTIME_FOLDER_TEST_SHM=private bash "$0" "$@"
  fi
  echo "note: no private /dev/shm here; the fallback is not tried"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
failed() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The headless job's stand-ins for the programs it starts: each only says it ran.
stubs="$work/stubs"
mkdir -p "$stubs/bin"
for program in dorediz-camera dorediz-overlay dorediz-overlay-renderer dorediz-workspace \
  overlay-install; do
  printf '#!/bin/sh\necho "$(basename "$0") $*" >>"%s/calls"\n' "$work" >"$stubs/bin/$program"
  chmod +x "$stubs/bin/$program"
done

# run ENV... -- COMMAND...: runs COMMAND with a 20 s limit in a clean environment of this
# test's folders plus ENV; sets status and err.
run() {
  local settings=()
  while [ "$1" != -- ]; do
    settings+=("$1")
    shift
  done
  shift
  env -u DOREDIZ_RUNTIME_FOLDER -u XDG_RUNTIME_DIR HOME="$work/home" \
    XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
    DOREDIZ_CONTROL_FOLDER="$work/control" QT_QPA_PLATFORM=offscreen "${settings[@]}" \
    timeout -k 5 20 "$@" </dev/null >"$work/out" 2>"$work/err"
  status=$?
  err=$(cat "$work/err")
}

# The programs, each as it is started with the runtime folder's default.
commands=(
  "dorediz|$bin/dorediz"
  "dorediz-camera|$bin/dorediz-camera"
  "dorediz-overlay|$bin/dorediz-overlay"
  "dorediz-overlay-renderer|$bin/dorediz-overlay-renderer"
  "overlay-install|$bin/overlay-install"
  "dorediz-workspace compose|$bin/dorediz-workspace compose $work/workspace"
  "dorediz-workspace follow|$bin/dorediz-workspace follow $work/workspace"
  "run-cues|bash $source_dir/scripts/run-cues --build $stubs --workspace $work/workspace"
)
# Those that end by themselves once the folder is taken, with what they leave in it.
finishes() { case "$1" in overlay-install | "dorediz-workspace compose" | run-cues) return 0 ;; esac; return 1; }
leaves() {
  case "$1" in
    overlay-install) echo overlay-runtime.js ;;
    "dorediz-workspace compose") echo overlay.html ;;
    run-cues) echo overlay.lock ;;
  esac
}

ways=(override xdg)
if [ "${RUNTIME_FOLDER_TEST_SHM:-}" = private ]; then
  ways+=(fallback)
fi
cases=(missing open readable link file)
if [ "$(id -u)" -eq 0 ]; then
  cases+=(theirs)
fi

for way in "${ways[@]}"; do
  case "$way" in
    override) folder="$work/override/run" settings=("DOREDIZ_RUNTIME_FOLDER=$folder") ;;
    xdg) folder="$work/xdg/dorediz" settings=("XDG_RUNTIME_DIR=$work/xdg") ;;
    fallback) folder="/dev/shm/dorediz-$(id -u)" settings=() ;;
  esac
  for case_ in "${cases[@]}"; do
    for entry in "${commands[@]}"; do
      name=${entry%%|*}
      # shellcheck disable=SC2206 # the command's words
      command=(${entry#*|})
      if [ "$case_" = missing ] && ! finishes "$name"; then
        continue
      fi
      rm -rf "$folder" "$work/target" "$work/calls" "$work/override" "$work/xdg" "$work/workspace"
      mkdir -p "$(dirname "$folder")" "$work/target"
      "$bin/dorediz-workspace" prepare "$work/workspace" >/dev/null
      why=''
      case "$case_" in
        missing) ;;
        open) mkdir "$folder" && chmod 0777 "$folder" && why="its mode is 0777, not 0700" ;;
        readable) mkdir "$folder" && chmod 0755 "$folder" && why="its mode is 0755, not 0700" ;;
        link) chmod 0700 "$work/target" && ln -s "$work/target" "$folder" && why="it is a symbolic link" ;;
        file) : >"$folder" && why="it is not a folder" ;;
        theirs)
          mkdir "$folder" && chmod 0700 "$folder" && chown 65534:65534 "$folder" &&
            why="it belongs to another user (uid 65534)"
          ;;
      esac
      label="$way, $case_: $name"
      run "${settings[@]}" -- "${command[@]}"
      if [ "$case_" = missing ]; then
        [ "$status" -eq 0 ] || failed "$label: status $status: $err"
        [ "$(stat -c %a "$folder" 2>/dev/null)" = 700 ] || failed "$label: the folder was not made 0700"
        [ -f "$folder/$(leaves "$name")" ] || failed "$label: nothing was written into the folder made"
        continue
      fi
      expected="$name: the runtime folder $folder cannot be used: $why"
      [ "${name%% *}" = dorediz-workspace ] && expected="dorediz-workspace: the runtime folder $folder cannot be used: $why"
      [ "$status" -eq 1 ] || failed "$label: status $status (not 1)"
      [ "$err" = "$expected" ] || failed "$label: said '$err', not '$expected'"
      [ -z "$(ls -A "$work/target")" ] || failed "$label: wrote through the link: $(ls -A "$work/target")"
      if [ -d "$folder" ] && [ ! -L "$folder" ] && [ -n "$(ls -A "$folder")" ]; then
        failed "$label: wrote into the refused folder: $(ls -A "$folder")"
      fi
      [ ! -e "$work/calls" ] || failed "$label: the job started $(cat "$work/calls")"
    done
  done
done

# In a private folder of this user's, a link in the lock's place is not written through, nor a
# link in the page's place.
folder="$work/good/run"
rm -rf "$work/good" "$work/calls" && mkdir -p "$folder" && chmod 0700 "$folder"
echo "the user's own" >"$work/own-file"
ln -s "$work/own-file" "$folder/overlay.lock"
run "DOREDIZ_RUNTIME_FOLDER=$folder" -- bash "$source_dir/scripts/run-cues" --build "$stubs" --workspace "$work/workspace"
[ "$status" -eq 1 ] || failed "a link as the lock: run-cues ended with $status"
[ "$err" = "run-cues: the lock $folder/overlay.lock is not a file of this user; not starting" ] ||
  failed "a link as the lock: run-cues said '$err'"
[ "$(cat "$work/own-file")" = "the user's own" ] || failed "run-cues wrote through the link as the lock"
[ ! -e "$work/calls" ] || failed "a link as the lock: the job started $(cat "$work/calls")"
rm "$folder/overlay.lock"
ln -s "$work/own-file" "$folder/overlay.html"
run "DOREDIZ_RUNTIME_FOLDER=$folder" -- "$bin/dorediz-workspace" compose "$work/workspace"
[ "$status" -eq 0 ] || failed "a link as the page: compose ended with $status: $err"
[ "$(cat "$work/own-file")" = "the user's own" ] || failed "compose wrote through the link as the page"
[ -f "$folder/overlay.html" ] && [ ! -L "$folder/overlay.html" ] || failed "compose left the link as the page"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "every program refused what it must and made what was missing"
