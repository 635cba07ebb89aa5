#pragma once

namespace dorediz::e5cache {

enum class RouterLevel { info, error };

// One line in the journal (native protocol, fields DOREDIZ_SUBSYSTEM and DOREDIZ_CATEGORY as
// the rest of Dorediz writes them), or on stderr when there is no journal or
// DOREDIZ_LOG_STDERR=1. libc only, safe to call from any thread; the socket is opened once.
// Keeps errno.
void routerLog(RouterLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace dorediz::e5cache
