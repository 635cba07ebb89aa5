# Sourced by the milestones that speak both sides of a call, after camera-picture.sh (work,
# fail, has_node): test_audio_devices makes a virtual microphone ("test-mic") and a null sink
# ("test-speakers") the defaults; say_line N you|them TEXT speaks TEXT with espeak-ng into the
# microphone ("you") or the default sink (the far side), then leaves a pause.

test_audio_devices() {
  pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=test-mic media.class=Audio/Source/Virtual audio.position=MONO object.linger=true audio.rate=48000 }' >/dev/null
  pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=test-speakers media.class=Audio/Sink audio.position=[FL FR] object.linger=true }' >/dev/null
  await 5 has_node test-speakers || fail "the test speakers did not appear"
  pw-metadata -n default 0 default.configured.audio.source '{"name":"test-mic"}' Spa:String:JSON >/dev/null
  pw-metadata -n default 0 default.configured.audio.sink '{"name":"test-speakers"}' Spa:String:JSON >/dev/null
}

say_line() {
  local n=$1 side=$2 text=$3
  espeak-ng -v en-us+klatt6 -a 20 -p 60 -s 150 -g 8 -w "$work/line$n.wav" "$text"
  if [ "$side" = you ]; then
    pw-play -P "{ node.autoconnect=false node.name=feeder$n }" "$work/line$n.wav" &
    local play=$!
    for _ in $(seq 100); do
      pw-link "feeder$n:output_MONO" "test-mic:input_MONO" 2>/dev/null && break
      sleep 0.02
    done
    wait "$play"
  else
    pw-play "$work/line$n.wav"
  fi
  sleep 1.5
}
