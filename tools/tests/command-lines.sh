#!/usr/bin/env bash
# Every program of the build keeps the same command-line conventions: -h and --help print the
# usage on standard output and exit 0, --version prints the name and the build's version and
# exits 0, and a wrong command line prints the usage on standard error and exits 2. Asking
# for help starts nothing: no program may still run after 10 s, nor leave a file in the
# runtime, control or data folders.
#
# command-lines.sh PROGRAMS.LIST VERSION
set -uo pipefail
list=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export DOREDIZ_CONTROL_FOLDER="$work/control"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
chmod 0700 "$XDG_RUNTIME_DIR"

failures=0
failed() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The stand-ins of other programs keep those programs' ways where they differ: systemctl
# ends a wrong command line with 1, and the camera service's stand-in takes --version TEXT.
# The overlay host and its renderer ignore arguments that are not theirs (a launcher may add
# its own), so an unknown option would start them: it is not tried there.
wrong_status() { [ "$1" = fake-systemctl ] && echo 1 || echo 2; }
ignores_unknown() { [ "$1" = dorediz-overlay ] || [ "$1" = dorediz-overlay-renderer ]; }
answers_version() { [ "$1" != fake-extension ]; }

# run NAME PATH ARGS...: runs with a 10 s limit; sets status, out and err.
run() {
  local name=$1 path=$2
  shift 2
  timeout -k 5 10 "$path" "$@" </dev/null >"$work/out" 2>"$work/err"
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

while read -r name path; do
  [ -n "$name" ] || continue
  if [ ! -x "$path" ]; then
    failed "$name: not built ($path)"
    continue
  fi
  for help in -h --help; do
    run "$name" "$path" "$help"
    if [ "$status" -ne 0 ]; then
      failed "$name $help: exit $status$([ "$status" -eq 124 ] && echo ', still running after 10 s')"
    elif [[ "$out" != usage:* ]]; then
      failed "$name $help: standard output does not start with the usage: ${out:0:80}"
    elif [ -n "$err" ]; then
      failed "$name $help: wrote to standard error: ${err:0:80}"
    fi
  done
  leftovers=$(find "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" \
    "$HOME" -mindepth 1 2>/dev/null; [ -e "$DOREDIZ_CONTROL_FOLDER" ] && echo "$DOREDIZ_CONTROL_FOLDER")
  if [ -n "$leftovers" ]; then
    failed "$name --help left files behind: $(echo "$leftovers" | head -n 3 | tr '\n' ' ')"
    rm -rf "${XDG_RUNTIME_DIR:?}"/* "${XDG_CONFIG_HOME:?}"/* "${XDG_DATA_HOME:?}"/* \
      "${XDG_CACHE_HOME:?}"/* "${HOME:?}"/* "$DOREDIZ_CONTROL_FOLDER"
  fi

  if answers_version "$name"; then
    run "$name" "$path" --version
    if [ "$status" -ne 0 ]; then
      failed "$name --version: exit $status"
    elif ! [[ "$out" =~ ^[a-z0-9-]+\ ${version//./\\.}(\ \(commit\ [0-9a-f]+\))?$ ]]; then
      failed "$name --version: printed '${out:0:80}', not the name and version $version"
    fi
  fi

  ignores_unknown "$name" && continue
  run "$name" "$path" --no-such-option
  expected=$(wrong_status "$name")
  if [ "$status" -ne "$expected" ]; then
    failed "$name --no-such-option: exit $status, not $expected"
  elif [ "$expected" = 2 ] && [[ "$err" != *usage:* ]]; then
    failed "$name --no-such-option: no usage on standard error: ${err:0:80}"
  elif [ "$expected" = 2 ] && [ -n "$out" ]; then
    failed "$name --no-such-option: wrote to standard output: ${out:0:80}"
  fi
done <"$list"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "every program of $list keeps the command-line conventions"
