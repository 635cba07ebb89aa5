# Sourced by the milestones that look at the `dorediz` window, after they start the app (app,
# work): window prints the app's window while it is mapped, has_window says whether there is
# one, grab_window sets win to it and writes its picture (without the pointer) as raw RGB to
# $work/window.rgb, its size in width and height. The window is looked up for every picture:
# on a loaded display the toolkit may replace the native window it first mapped.
window() { xdotool search --all --onlyvisible --pid "$app" --name '^dorediz$' 2>/dev/null | head -n 1; }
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
# shell. The shell is shown at once today, so there is nothing to go through yet.
past_first_run() { :; }

# window_tools NAME: pixels (studio-pixels.py's questions about the newest window picture),
# save_window PICTURE (it as $review/PICTURE.png), fail_seen (fail() with the window's
# picture as $review/NAME-failed.png) and click X Y (in the window, looked up again).
window_tools() {
  failed_picture=$1-failed
  pixels() { python3 "$top/dorediz/Studio/tests/studio-pixels.py" "$work/window.rgb" "$width" "$height" "$@"; }
  save_window() {
    grab_window &&
      python3 "$top/dorediz/Shell/tests/app-window-pixels.py" "$work/window.rgb" "$width" "$height" save "$review/$1.png" &&
      echo "Picture for review: $review/$1.png"
  }
  fail_seen() {
    save_window "$failed_picture" || true
    fail "$@"
  }
  click() {
    win=$(window)
    xdotool mousemove --window "$win" "$1" "$2" click 1
  }
}
