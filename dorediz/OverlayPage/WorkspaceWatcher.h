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

// Calls back on the main thread for changes in the agent's workspace that the app did not make
// itself (a file edited in another program, a cue folder added by hand), so the owner re-reads
// the workspace. Watches the whole tree; without an event stream it never calls back.
class WorkspaceWatcher {
  public:
    static constexpr platform::Clock::Duration latency = std::chrono::milliseconds(100);

    // Does not create the root.
    WorkspaceWatcher(const std::filesystem::path& root, std::function<void()> onChange,
                     platform::Clock& clock = platform::Clock::system());

    const std::string& rootPath() const { return rootPath_; }
    bool isWatching() const { return stream_ != nullptr; }

    // The filter: a rescan calls back; else, in order, the first reported path outside the
    // root, or inside it and not the app's own (Workspace::isAppOwned), calls back.
    static bool callsBack(const std::vector<std::string>& paths, bool mustRescan,
                          std::string_view rootPath, const Normalise& normalise);

  private:
    void handle(const std::vector<std::string>& paths, bool mustRescan);

    std::string rootPath_;
    std::function<void()> onChange_;
    // Last: closed before the callback goes.
    std::unique_ptr<platform::FileEventStream> stream_;
};

}  // namespace dorediz::overlay
