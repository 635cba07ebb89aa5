-- WirePlumber 0.4 (Debian 12): the v4l2loopback device named "Dorediz Camera" is the camera
-- service's own output for programs that read /dev/video*. PipeWire clients get the camera
-- from the "dorediz-camera" node, so the loopback device is not offered to them a second time.
-- Install: copy to ~/.config/wireplumber/main.lua.d/ and restart wireplumber.
table.insert(v4l2_monitor.rules, {
  matches = {
    {
      { "api.v4l2.cap.card", "equals", "Dorediz Camera" },
    },
  },
  apply_properties = {
    ["device.disabled"] = true,
    ["node.disabled"] = true,
  },
})
