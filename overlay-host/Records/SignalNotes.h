#pragma once

// The renderer's fatal-signal breadcrumbs. On SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGTRAP,
// SIGFPE, SIGTERM, SIGHUP or SIGINT the handler writes the signal's name as the run's
// "signal" fragment; for the first six it also writes the run's crash record (the
// "crash" fragment: signal, fault code and address, process facts and a backtrace), which
// the crash scans turn into a note. Then the signal takes its default action. The handler
// only uses async-signal-safe calls; everything it needs is prepared here.

#include <string_view>

namespace dorediz::overlay {

// Installs (or re-installs, after an engine replaced them) the handlers for `channel` and
// `run`. Does nothing while either is empty.
void InstallSignalNotes(std::string_view channel, std::string_view run);

}  // namespace dorediz::overlay
