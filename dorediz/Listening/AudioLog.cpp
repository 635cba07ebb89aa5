#include "dorediz/Listening/AudioLog.h"

#include "platform/system/Log.h"

namespace dorediz::listening {

void audioLog(std::string_view line) {
    // Made once, on first use; a function-local static is safe across threads.
    static const platform::Log log("com.revudizer.dorediz", "audio");
    log.write(platform::LogLevel::notice, line);
}

}  // namespace dorediz::listening
