#pragma once

#include <QString>

namespace dorediz::shell::bench {

// The whole app as a returning user meets it, each figure beside a peer from the same run:
// start to the first camera frame showing the on-camera card, as a PipeWire client receives it
// (beside the camera service's own start to its first frame); the studio's live preview in
// process CPU beside dorediz-camera's while it draws the same card on the same camera's frames
// for that client (the two cannot run at once: a busy camera turns the preview off), and the
// app's own on Home; and the app's memory with a 150-slide deck open in the studio (beside the
// camera service's).
// Needs PipeWire, the throw-away keyring, an X display with a window manager, gst-launch-1.0,
// secret-tool, xdotool and LibreOffice; prints why it is skipped when one is missing.
// Returns false when a step failed.
bool printReturningUserFigures(const QString& bin);

}  // namespace dorediz::shell::bench
