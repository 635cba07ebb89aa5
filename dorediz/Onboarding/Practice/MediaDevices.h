#pragma once

namespace dorediz::practice {

// What GStreamer lists for Qt Multimedia. Qt (6.4) watches every device the providers announce
// for as long as the process lives, and PipeWire's provider announces each reader of a camera
// as a device too: as such a reader goes, Qt lets go of a device it never kept (a GObject
// critical, and GStreamer's "Trying to dispose object ..., but it still has a parent"), and the
// monitor asserts over a reader that has no formats yet. The practice call needs no device of
// PipeWire's provider: its sound goes to the default output through PipeWire's PulseAudio
// service, whose provider lists sinks and sources only.
class MediaDevices {
  public:
    // Before the first Qt Multimedia object; main thread. Later calls do nothing.
    static void prepare();
};

}  // namespace dorediz::practice
