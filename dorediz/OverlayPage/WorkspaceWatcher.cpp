/*
 * Turns batches of file events below a root into a single callback each, at most. The stream hands
 * a batch to handle(), which passes it with the stored root through handleBatch() to the static
 * filter. The filter keeps no state and stops at the first path that decides, so a batch is read
 * to its end only when nothing before its last path counted.
 */
#include "dorediz/OverlayPage/WorkspaceWatcher.h"

#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/OverlayPage/NormalisedPath.h"
#include "dorediz/OverlayPage/WatchFilter.h"
#include "platform/system/Log.h"

namespace dorediz::overlay {

WorkspaceWatcher::WorkspaceWatcher(const std::filesystem::path& root,
                                   std::function<void()> onChange, platform::Clock& clock)
    : rootPath_(normalisedPath(root.string())), onChange_(std::move(onChange)) {
    // The stream's callback holds this object's address, so the watcher must stay where it was
    // built.
    stream_ = platform::FileEventStream::open(
        rootPath_, platform::FileEventStream::Depth::tree, latency,
        [this](const platform::FileEventStream::Batch& batch) {
            handle(batch.paths, batch.mustRescan);
        },
        clock);
    if (!stream_) {
        platform::Log("com.revudizer.dorediz", "workspace")
            .error("WorkspaceWatcher: could not watch the workspace");
    }
}

bool WorkspaceWatcher::callsBack(const std::vector<std::string>& paths, bool mustRescan,
                                 std::string_view rootPath, const Normalise& normalise) {
    if (mustRescan) {
        return true;
    }
    // "/" as the root: every absolute path lies below it.
    const std::size_t prefix = rootPath == "/" ? 0 : rootPath.size();
    for (const std::string& reported : paths) {
        const std::string path = normalise(reported);
        if (path == rootPath) {
            continue;  // the root itself is the app's own
        }
        // The separator check keeps siblings out: with root "/w", "/w/a" is below, but "/work" has
        // 'o' at index 2 and is not.
        const bool below = path.size() > prefix && path.compare(0, prefix, rootPath) == 0 &&
                           path[prefix] == '/';
        if (!below) {
            return true;  // a path that cannot be placed under the root counts as a change
        }
        // The part handed over keeps its leading slash: "/w/cues/a.json" is asked about as
        // "/cues/a.json".
        if (!agent::Workspace::isAppOwned(std::string_view(path).substr(prefix))) {
            return true;
        }
    }
    return false;
}

void WorkspaceWatcher::handle(const std::vector<std::string>& paths, bool mustRescan) {
    handleBatch(&callsBack, paths, mustRescan, rootPath_, onChange_);
}

}  // namespace dorediz::overlay
