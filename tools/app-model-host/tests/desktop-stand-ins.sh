# Sourced by the round-trip tests, which set bin, top, work, pids and fail(): starts the
# sign-in stand-in (DOREDIZ_BACKEND names its table) and Google's (at google_origin; cas.pem
# trusts both) and makes app-model-host the desktop's dorediz:// handler and signin-browser its
# https browser (browser_entry VIA changes how the browser hands the callback on).

. "$(dirname "${BASH_SOURCE[0]}")/waits.sh"

# The stand-in sign-in site and identity service; lines written to fd 4 reach its standard
# input ("pick IDS" sets what the picker page answers). A test may name more of its options in
# signin_options (the speech service's address, a live script).
calendar_token="ya29.milestone-$$"
drive_token="ya29.drive-milestone-$$"
mkfifo "$work/standin.in"
"$bin/signin-standin" --ca "$work/ca.pem" --backend "$work/backend.json" --calendar-token "$calendar_token" \
  --drive-token "$drive_token" ${signin_options[@]+"${signin_options[@]}"} <"$work/standin.in" >"$work/standin.out" 2>&1 &
pids+=($!)
exec 4>"$work/standin.in"
await_line "$work/standin.out" '^backend ' || fail "the stand-in did not start"
export DOREDIZ_BACKEND="$work/backend.json"
# Google's stand-in, whose calendar and files the app reads with the tokens the sign-in stand-in
# hands out; a test may add calendar events in google_options.
"$bin/google-standin" --ca "$work/google-ca.pem" --token "$calendar_token" --token "$drive_token" \
  ${google_options[@]+"${google_options[@]}"} >"$work/google.out" 2>&1 &
pids+=($!)
await_line "$work/google.out" '^ca ' || fail "the Google stand-in did not start"
google_origin=$(sed -n 's/^api //p' "$work/google.out")
cat "$work/ca.pem" "$work/google-ca.pem" >"$work/cas.pem"

# The desktop: the app's entry (its program here is app-model-host) and the test browser.
applications="$XDG_DATA_HOME/applications"
mkdir -p "$applications"
sed -e "s|^Exec=.*|Exec=$bin/app-model-host --ca $work/cas.pem --google $google_origin %u|" \
  "$top/resources/desktop/com.revudizer.dorediz.desktop" >"$applications/com.revudizer.dorediz.desktop"
browser_entry() {
  cat >"$applications/dorediz-test-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Test browser
Exec=$bin/signin-browser --ca $work/ca.pem --via $1 %u
MimeType=x-scheme-handler/https;
EOF
}
browser_entry xdg-open
xdg-mime default com.revudizer.dorediz.desktop x-scheme-handler/dorediz
xdg-mime default dorediz-test-browser.desktop x-scheme-handler/https
[ "$(xdg-mime query default x-scheme-handler/dorediz)" = com.revudizer.dorediz.desktop ] ||
  fail "the dorediz handler is not registered"

# scripted_agent SCRIPT: the scripted model server plays SCRIPT, and the backend table sends
# the agent's turns to it.
scripted_agent() {
  # A later script replaces an earlier one: the earlier server goes, and the file is emptied
  # here, before the wait below, which would otherwise read the earlier server's address.
  if [ -n "${model_pid:-}" ]; then
    kill -TERM "$model_pid" 2>/dev/null || true
    wait "$model_pid" 2>/dev/null || true
  fi
  : >"$work/model.out"
  "$bin/scripted-model-server" "$1" >>"$work/model.out" 2>"$work/model.err" &
  model_pid=$!
  pids+=($!)
  await_line "$work/model.out" '^http://' 30 || fail "the scripted model server did not start"
  backend_entry agentTurnURL "$(head -n 1 "$work/model.out")"
}

# backend_entry KEY VALUE: the backend table names VALUE under KEY (rewritten under a temporary
# name).
backend_entry() {
  python3 - "$DOREDIZ_BACKEND" "$1" "$2" <<'PY'
import json, sys
path, key, value = sys.argv[1], sys.argv[2], sys.argv[3]
table = json.load(open(path))
table[key] = value
open(path + ".tmp", "w").write(json.dumps(table))
PY
  mv "$DOREDIZ_BACKEND.tmp" "$DOREDIZ_BACKEND"
}

# signed_in_before UID: the keyring holds a session of UID with tokens the sign-in stand-in
# issued, as if the person had signed in on an earlier run.
signed_in_before() {
  local idToken refreshToken
  echo "session $1" >&4
  await_line "$work/standin.out" "^session $1 " 20 || fail "the stand-in issued no session"
  read -r _ _ idToken refreshToken < <(grep "^session $1 " "$work/standin.out" | head -n 1)
  printf '{"uid":"%s","idToken":"%s","refreshToken":"%s","expiresAt":1000000000}' "$1" "$idToken" "$refreshToken" |
    secret-tool store --label=session service com.revudizer.dorediz account FirebaseAuthSession ||
    fail "the session could not be put in the keyring"
}
