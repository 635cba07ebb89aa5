#pragma once

#include <functional>
#include <optional>
#include <string>

namespace dorediz::shell {

// The X display going away under the app. The toolkit notices on the main thread, writes a
// warning and ends the process at once, with the app's own objects still alive: this turns
// that warning into a last call, so the app can say why in its log, save and stop its
// children before the process ends. Only the first loss is told; other messages go on to the
// handler that was there before. Main thread.
class DisplayLoss {
  public:
    // `ended` gets the reason in words; it should not return (the toolkit would end the
    // process as it does without it).
    static void watch(std::function<void(const std::string& reason)> ended);
    // Whether the toolkit's display connection is broken: false on other platforms.
    static bool displayBroken();
    // Before the toolkit starts on X11: why no X display can be reached (in words), or nothing
    // when one answers. The toolkit would abort the process instead.
    static std::optional<std::string> unreachable();
};

}  // namespace dorediz::shell
