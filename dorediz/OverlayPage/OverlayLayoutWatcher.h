#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dorediz/OverlayPage/WatchFilter.h"
#include "platform/runtime/FileEventStream.h"
#include "platform/system/Clock.h"

namespace dorediz::overlay {

// Calls back on the main thread when the renderer has written "overlay-layout.json" (the cue
// moves made on the page), or another file it names, into the page folder; the page itself,
// its style sheets and the cue list the app writes never call back. Without an event stream
// it never calls back.
class OverlayLayoutWatcher {
  public:
    static constexpr platform::Clock::Duration latency = std::chrono::milliseconds(50);
    static constexpr std::string_view layoutFileName = "overlay-layout.json";

    // Creates the folder (with its parents, 0700, as the composer does; a failure is ignored)
    // and watches it for `fileName`.
    OverlayLayoutWatcher(const std::filesystem::path& directory, std::function<void()> onChange,
                         platform::Clock& clock = platform::Clock::system(),
                         std::string_view fileName = layoutFileName);

    const std::string& layoutPath() const { return layoutPath_; }
    bool isWatching() const { return stream_ != nullptr; }

    // The filter: a rescan calls back; else the first reported path that normalises to
    // `layoutPath` does.
    static bool callsBack(const std::vector<std::string>& paths, bool mustRescan,
                          std::string_view layoutPath, const Normalise& normalise);

  private:
    void handle(const std::vector<std::string>& paths, bool mustRescan);

    std::string layoutPath_;
    std::function<void()> onChange_;
    // Last: closed before the callback goes.
    std::unique_ptr<platform::FileEventStream> stream_;
};

}  // namespace dorediz::overlay
