#pragma once

#include <string_view>

namespace dorediz::listening {

// One line to the journal under subsystem "com.revudizer.dorediz", category "audio". Every
// listening component, the call recording and the audio checks write here; callers keep
// transcript text out of it. Safe from any thread.
void audioLog(std::string_view line);

}  // namespace dorediz::listening
