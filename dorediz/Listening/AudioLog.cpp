#include "dorediz/Listening/AudioLog.h"

#include "platform/system/Log.h"

namespace dorediz::listening {

void audioLog(std::string_view line) {
    // Made once, on first use (safe across threads), and never destroyed: a thread still at
    // work while the process exits may write after the exit handlers ran.
    static const platform::Log* const log = new platform::Log("com.revudizer.dorediz", "audio");
    log->write(platform::LogLevel::notice, line);
}

}  // namespace dorediz::listening
