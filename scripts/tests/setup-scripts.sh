#!/usr/bin/env bash
# The set-up of the two commands a newcomer runs, on a copy of scripts/ whose package manager,
# cmake, services and programs are stand-ins that write what they were asked into calls.log:
#   run          installs what is missing, configures and builds the app and what it starts,
#                then runs the app in the script's place;
#   run-cues     installs what is missing, configures and builds, then runs the job;
#   test         the same, then the suite inside scripts/with-services;
#   install-deps asks the package manager only for what is missing, and nothing when all is there;
#   fuzz         builds and runs every fuzz target the build lists (BUILD_DIR/fuzzers.list),
#                and that list names every target the source declares.
#
# setup-scripts.sh CASE SOURCE_DIR BUILD_DIR
set -euo pipefail
case=$1
source_dir=$2
build_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
top="$work/top"
stubs="$work/stubs"
calls="$work/calls.log"
mkdir -p "$top" "$stubs"
cp -R "$source_dir/scripts" "$top/scripts"
: >"$calls"
export DOREDIZ_TEST_CALLS="$calls"

fail() {
  echo "FAILED ($case): $*"
  echo "--- calls"
  cat "$calls"
  exit 1
}
# A stand-in that records its name and arguments, then runs BODY.
stub() {
  local path=$1 body=${2:-}
  mkdir -p "$(dirname "$path")"
  printf '#!/usr/bin/env bash\necho "%s $*" >>"$DOREDIZ_TEST_CALLS"\n%s\n' "$(basename "$path")" "$body" >"$path"
  chmod +x "$path"
}
# The line number of the first call matching PATTERN, or nothing.
first() { grep -nE "$1" "$calls" | head -n 1 | cut -d: -f1; }
called() { [ -n "$(first "$1")" ] || fail "no call matching '$1'"; }
before() {
  called "$1"
  called "$2"
  [ "$(first "$1")" -lt "$(first "$2")" ] || fail "'$1' did not come before '$2'"
}

# cmake: a build makes stand-ins of the programs the job runs.
programs='for p in dorediz dorediz-camera-helper dorediz-pdf-page dorediz-camera dorediz-overlay dorediz-overlay-renderer dorediz-workspace overlay-install signin-standin scripted-model-server speech-standin google-standin analytics-standin update-standin test-authority; do
  printf "#!/usr/bin/env bash\necho \"\$(basename \"\$0\") \$*\" >>\"\$DOREDIZ_TEST_CALLS\"\n[ \"\$(basename \"\$0\")\" = dorediz-overlay ] && exec sleep 30\n# The job ends with the follower: it waits for the camera, started beside it, to be called.\nif [ \"\$(basename \"\$0\")\" = dorediz-workspace ] && [ \"\$1\" = follow ]; then\n  for _ in \$(seq 200); do grep -q ^dorediz-camera \"\$DOREDIZ_TEST_CALLS\" && break; sleep 0.05; done\nfi\nexit 0\n" >"'"$top"'/build/default/bin/$p"
  chmod +x "'"$top"'/build/default/bin/$p"
done'
stub "$stubs/cmake" 'if [ "${1:-}" = --build ]; then mkdir -p '"$top"'/build/default/bin; '"$programs"'; fi
if [ "${1:-}" = --preset ]; then mkdir -p '"$top"'/build/default && touch '"$top"'/build/default/CMakeCache.txt; fi'
export PATH="$stubs:$PATH"

case "$case" in
  run-cues)
    stub "$top/scripts/install-deps"
    export XDG_DATA_HOME="$work/data"
    timeout 60 bash "$top/scripts/run-cues" --workspace "$work/workspace" >"$work/out" 2>&1 ||
      fail "run-cues ended with $?: $(cat "$work/out")"
    before '^install-deps' '^cmake --preset default'
    before '^cmake --preset default' '^cmake --build --preset default .*--target .*dorediz-camera'
    before '^cmake --build' '^dorediz-workspace sample'
    before '^dorediz-workspace sample' '^dorediz-camera'
    # A build named on the command line is used as it is.
    : >"$calls"
    timeout 60 bash "$top/scripts/run-cues" --workspace "$work/workspace" --build "$top/build/default" \
      >"$work/out" 2>&1 || fail "run-cues --build ended with $?: $(cat "$work/out")"
    ! grep -qE '^(install-deps|cmake)' "$calls" || fail "run-cues --build set itself up"
    called '^dorediz-camera'
    ;;
  run)
    stub "$top/scripts/install-deps"
    export DISPLAY=:99 XDG_DATA_HOME="$work/data"
    # A backend of its own: the local backend's stand-ins are scripts/tests/local-backend.sh's.
    mkdir -p "$top/resources/desktop"
    cp "$source_dir"/resources/desktop/com.revudizer.dorediz.{desktop,service.in} "$top/resources/desktop/"
    export DOREDIZ_BACKEND="$work/backend.json"
    cp "$source_dir/resources/backend.json" "$DOREDIZ_BACKEND"
    timeout 60 bash "$top/scripts/run" --at-login >"$work/out" 2>&1 ||
      fail "run ended with $?: $(cat "$work/out")"
    before '^install-deps' '^cmake --preset default'
    for p in dorediz dorediz-camera dorediz-camera-helper dorediz-overlay dorediz-overlay-renderer; do
      grep -qE "^cmake --build --preset default .*--target .*\b$p\b" "$calls" || fail "$p was not built"
    done
    before '^cmake --build --preset default' '^dorediz --at-login$'
    # Again with nothing changed: no step runs. Then each change runs the steps it touches.
    mkdir -p "$top/dorediz"
    : >"$top/dorediz/CMakeLists.txt"
    : >"$top/dorediz/App.cpp"
    : >"$calls"
    timeout 60 bash "$top/scripts/run" >"$work/out" 2>&1 || fail "run ended with $?: $(cat "$work/out")"
    # (the new files above are newer than the marks: this run is the one after a change)
    : >"$calls"
    timeout 60 bash "$top/scripts/run" >"$work/out" 2>&1 || fail "run ended with $?: $(cat "$work/out")"
    ! grep -qE '^(install-deps|cmake)' "$calls" || fail "run with nothing changed set itself up again"
    called '^dorediz $'
    for change in "dorediz/App.cpp:build" "dorediz/CMakeLists.txt:configure build" \
      "scripts/deps/99-new.apt:install-deps build" "bin-removed:build"; do
      file=${change%%:*} steps=${change#*:}
      if [ "$file" = bin-removed ]; then
        rm "$top/build/default/bin/dorediz-overlay"
      else
        touch "$top/$file"
      fi
      : >"$calls"
      timeout 60 bash "$top/scripts/run" >"$work/out" 2>&1 || fail "run after $file ended with $?: $(cat "$work/out")"
      ran=$(grep -oE '^(install-deps|cmake --preset|cmake --build)' "$calls" | sed 's/^cmake --preset/configure/; s/^cmake --build/build/' | tr '\n' ' ')
      [ "$ran" = "$steps " ] || fail "after $file the set-up ran '$ran', not '$steps '"
    done
    # A build named on the command line is used as it is; without a display nothing starts.
    : >"$calls"
    timeout 60 bash "$top/scripts/run" --build "$top/build/default" >"$work/out" 2>&1 ||
      fail "run --build ended with $?: $(cat "$work/out")"
    ! grep -qE '^(install-deps|cmake)' "$calls" || fail "run --build set itself up"
    called '^dorediz $'
    : >"$calls"
    ! DISPLAY= WAYLAND_DISPLAY= bash "$top/scripts/run" --build "$top/build/default" >"$work/out" 2>&1 ||
      fail "run started without a display"
    ! grep -q '^dorediz' "$calls" || fail "the app was started without a display"
    grep -q 'scripts/run-cues' "$work/out" || fail "no word of scripts/run-cues: $(cat "$work/out")"
    ;;
  test)
    stub "$top/scripts/install-deps"
    stub "$top/scripts/with-services"
    bash "$top/scripts/test" >"$work/out" 2>&1 || fail "test ended with $?: $(cat "$work/out")"
    before '^install-deps' '^cmake --preset default'
    before '^cmake --preset default' '^cmake --build --preset default'
    before '^cmake --build --preset default' '^with-services ctest --preset default'
    ;;
  install-deps)
    rm -f "$top"/scripts/deps/*
    printf 'bash\ncoreutils # the shell\n' >"$top/scripts/deps/00-base.apt"
    stub "$top/scripts/deps/10-step.sh"
    stub "$stubs/sudo" 'exec "$@"'
    stub "$stubs/apt-get"
    bash "$top/scripts/install-deps" >"$work/out" 2>&1 || fail "install-deps ended with $?"
    ! grep -qE '^(apt-get|sudo)' "$calls" || fail "the package manager was asked with nothing missing"
    called '^10-step.sh'
    : >"$calls"
    printf 'dorediz-no-such-package\n' >"$top/scripts/deps/01-more.apt"
    bash "$top/scripts/install-deps" >"$work/out" 2>&1 || fail "install-deps ended with $?"
    called '^apt-get install -y --no-install-recommends dorediz-no-such-package$'
    ;;
  fuzz)
    [ -s "$build_dir/fuzzers.list" ] || fail "the build wrote no fuzzers.list"
    declared=$(grep -RhoE --include=CMakeLists.txt 'dorediz_fuzzer\([A-Za-z0-9_]+' "$source_dir" \
      --exclude-dir=build | sed 's/.*(//' | sort -u)
    [ "$declared" = "$(sort -u "$build_dir/fuzzers.list")" ] ||
      fail "fuzzers.list differs from the declared targets: $(echo $declared)"
    # The fuzz build's list, as its configure step writes it; the seeds' data beside it.
    mkdir -p "$top/build/fuzz/bin"
    cp "$build_dir/fuzzers.list" "$top/build/fuzz/fuzzers.list"
    ln -s "$source_dir/DoredizCore" "$top/DoredizCore"
    ln -s "$source_dir/DoredizAgent" "$top/DoredizAgent"
    while read -r name; do
      stub "$top/build/fuzz/bin/$name"
    done <"$top/build/fuzz/fuzzers.list"
    bash "$top/scripts/fuzz" 1 >"$work/out" 2>&1 || fail "fuzz ended with $?: $(tail -n 5 "$work/out")"
    while read -r name; do
      grep -qE "^cmake --build --preset fuzz .*--target .*\\b$name\\b" "$calls" || fail "$name was not built"
      called "^$name -max_total_time=1 "
    done <"$top/build/fuzz/fuzzers.list"
    ;;
  *)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
echo "$case: passed"
