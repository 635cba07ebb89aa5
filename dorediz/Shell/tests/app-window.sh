# Sourced by the milestones that look at the `dorediz` window, after they start the app (app,
# work): window prints the app's window while it is mapped, has_window says whether there is
# one, grab_window sets win to it and writes its picture (without the pointer) as raw RGB to
# $work/window.rgb, its size in width and height. The window is looked up for every picture:
# on a loaded display the toolkit may replace the native window it first mapped.
# Other windows of the app may carry its name too (a panel without a title of its own): the main
# window is the largest.
window() {
  local id geometry best="" most=0
  for id in $(xdotool search --all --onlyvisible --pid "$app" --name '^dorediz$' 2>/dev/null); do
    geometry=$(xdotool getwindowgeometry "$id" 2>/dev/null | sed -n 's/.*Geometry: //p')
    [[ $geometry =~ ^([0-9]+)x([0-9]+)$ ]] || continue
    if ((BASH_REMATCH[1] * BASH_REMATCH[2] > most)); then
      most=$((BASH_REMATCH[1] * BASH_REMATCH[2]))
      best=$id
    fi
  done
  echo "$best"
}
# to_window ARGS...: activates the app's window, looked for up to 10 s (on a loaded display it
# can be between native windows), and goes on with ARGS, such as key ctrl+q. An empty id would
# be X's window 0: xdotool's BadWindow would end the script without a word.
to_window() {
  local found=""
  await 10 eval 'found=$(window); [ -n "$found" ]' || fail "the app's window was not found"
  xdotool windowactivate --sync "$found" "$@"
}
has_window() { [ -n "$(window)" ]; }
grab_window() {
  local geometry
  win=$(window)
  [ -n "$win" ] || return 1
  geometry=$(xdotool getwindowgeometry "$win" 2>/dev/null | sed -n 's/.*Geometry: //p')
  [[ $geometry =~ ^[0-9]+x[0-9]+$ ]] || return 1
  width=${geometry%x*}
  height=${geometry#*x}
  gst-launch-1.0 -q ximagesrc xid="$win" num-buffers=1 use-damage=false show-pointer=false ! videoconvert ! \
    "video/x-raw,format=RGB,width=$width,height=$height" ! filesink location="$work/window.tmp" 2>>"$work/grab.log" &&
    mv "$work/window.tmp" "$work/window.rgb"
}

# past_first_run: once the window is up, takes the person from the app's first screens to its
# shell: on the sign-in screen it clicks "Continue with Google" and the desktop hands the
# stand-in's callback to the running app. It needs the stand-ins of desktop-stand-ins.sh, the
# app started with DOREDIZ_EXTRA_CA="$work/cas.pem", and a returning user's finished tour
# ('{"onboarding.stage":"done"}' in "$DOREDIZ_CONFIG_FOLDER/com.revudizer.dorediz.json" before
# the start); a new user's tour is the first-run milestone's. Fails the milestone on the way.
app_window_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
first_run_pixels() { python3 "$app_window_dir/app-window-pixels.py" "$work/window.rgb" "$width" "$height" "$@"; }
# The white "Continue with Google" button, the first white run 6 px inside its left edge: "TOP BOTTOM".
google_button() {
  grab_window && first_run_pixels runs $((width / 2 - 124)) '#ffffff' | awk '!done && $2 - $1 >= 30 { print; done = 1 }'
}
has_google_button() { [ -n "$(google_button)" ]; }
# The shell's rail: the bar colour from under the menu bar down most of the window's left edge.
shows_shell() {
  grab_window && first_run_pixels runs 4 '#222226' | awk -v h="$height" '$1 < 80 && $2 - $1 > h / 2 { found = 1 } END { exit !found }'
}
# sign_in_on_screen: clicks "Continue with Google" on the sign-in screen and waits for the
# session in the keyring; the desktop hands the stand-in's callback to the running app.
sign_in_on_screen() {
  local upper lower
  [ -n "${DOREDIZ_EXTRA_CA:-}" ] || fail "the app was started without DOREDIZ_EXTRA_CA"
  sed -e "s|^Exec=.*|Exec=$bin/dorediz %u|" "$top/resources/desktop/com.revudizer.dorediz.desktop" \
    >"$applications/com.revudizer.dorediz.desktop.tmp" &&
    mv "$applications/com.revudizer.dorediz.desktop.tmp" "$applications/com.revudizer.dorediz.desktop"
  await 30 has_google_button || fail "the app shows no sign-in screen"
  grab_window || fail "the window went away"
  read -r upper lower < <(google_button) || fail "the sign-in button went away"
  xdotool mousemove --window "$win" $((width / 2)) $(((upper + lower) / 2)) click 1
  await 60 secret-tool lookup service com.revudizer.dorediz account FirebaseAuthSession >/dev/null 2>&1 ||
    fail "the sign-in screen did not sign in"
}
past_first_run() {
  # A person signed in before (signed_in_before) meets no sign-in screen.
  if ! secret-tool lookup service com.revudizer.dorediz account FirebaseAuthSession >/dev/null 2>&1; then
    sign_in_on_screen
  fi
  await 30 shows_shell || fail "past_first_run: the shell did not follow the sign-in (a new user's tour?)"
  echo "signed in; the shell shows"
}

# save_window NAME: the window's picture for review as $review/NAME.png; click X Y: a click at
# that point of the window (looked up again).
# A picture taken while the window is being replaced can fail: it is tried again.
save_window() {
  local tries
  for tries in 1 2 3; do
    if grab_window &&
      python3 "$(dirname "${BASH_SOURCE[0]}")/app-window-pixels.py" "$work/window.rgb" "$width" "$height" save \
        "$review/$1.png"; then
      echo "Picture for review: $review/$1.png"
      return 0
    fi
    sleep 0.3
  done
  echo "no picture of the window for $1" >&2
  return 1
}
click() {
  win=$(window)
  xdotool mousemove --window "$win" "$1" "$2" click 1
}

# window_tools NAME: pixels (studio-pixels.py's questions about the newest window picture) and
# fail_seen (fail() with the window's picture as $review/NAME-failed.png).
window_tools() {
  failed_picture=$1-failed
  pixels() { python3 "$top/dorediz/Studio/tests/studio-pixels.py" "$work/window.rgb" "$width" "$height" "$@"; }
  fail_seen() {
    save_window "$failed_picture" || true
    fail "$@"
  }
}

# home_composer: Home's composer card (the bar colour, 480 to 660 wide, centred right of the
# 76-px rail) in a new picture of the window, "LEFT TOP RIGHT BOTTOM" in composer. Needs
# window_tools' pixels. The centring tells it from the Studio's boxes of the same colour, which a
# slow page switch still shows after Ctrl+1.
home_composer() {
  local across run rail=76 bar='#222226'
  grab_window || return 1
  across=$(((rail + width) / 2 + 260))
  read -r -a run < <(first_run_pixels runs "$across" "$bar" | awk '$1 > 100 && $2 - $1 >= 40 { print; exit }') ||
    return 1
  ((${#run[@]} == 2)) || return 1
  read -r -a composer < <(pixels block "$bar" 2 300 "$rail" "${run[0]}" "$width" $((run[1] + 1))) || return 1
  # The block's right edge is only where its first long run ends: the card's own width is the
  # span of the colour across a row just inside its top edge.
  local span middle centre=$(((rail + width) / 2))
  read -r -a span < <(pixels find "$bar" 2 "$rail" $((composer[1] + 2)) "$width" $((composer[1] + 3))) || return 1
  ((${#span[@]} >= 4)) || return 1
  middle=$(((span[0] + span[2]) / 2))
  ((span[2] - span[0] >= 480 && span[2] - span[0] <= 662 && middle - centre <= 16 && centre - middle <= 16))
}
