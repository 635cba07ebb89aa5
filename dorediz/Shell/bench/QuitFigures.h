#pragma once

// How long a quit takes as the person meets it: from Ctrl+Q sent to the main window (xdotool,
// the window activated first) to that window unmapped, and to every process the app started
// gone (its descendants and every process carrying the bench's mark, which catches those
// handed to another parent), read from X events and pidfds rather than polled. Through
// `scripts/run --build` the launcher and the local backend's stand-ins are counted too.

#include <QString>

namespace dorediz::shell::bench {

// The bare app, a new user on the sign-in screen with a (synthetic) camera, then
// `scripts/run --build` of the same build; medians over `runs` quits of each, with the median
// end of each program and whatever was left running. False when a step failed.
bool printQuitFigures(const QString& bin, int runs);
// The quit's last process: from the bare app's window unmapped to the last process it started
// gone (the app's own end, which waits for the telemetry flush, beside it), the median over
// `runs` quits on the sign-in screen, and the program that ended last.
bool printQuitTail(const QString& bin, int runs);

}  // namespace dorediz::shell::bench
