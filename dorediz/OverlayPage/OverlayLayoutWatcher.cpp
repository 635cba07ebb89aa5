/*
 * Calls back when the layout file in a watched folder may have changed. The constructor makes the
 * folder, fixes the normalised path of the file and opens a stream on the folder; each batch then
 * goes through `handle`, with `callsBack` as the test of whether it concerns that file.
 */
#include "dorediz/OverlayPage/OverlayLayoutWatcher.h"

#include "dorediz/OverlayPage/NormalisedPath.h"
#include "dorediz/OverlayPage/OverlayPageStore.h"
#include "dorediz/OverlayPage/WatchFilter.h"
#include "platform/system/Log.h"

namespace fs = std::filesystem;

namespace dorediz::overlay {

OverlayLayoutWatcher::OverlayLayoutWatcher(const fs::path& directory,
                                           std::function<void()> onChange,
                                           platform::Clock& clock, std::string_view fileName)
    : onChange_(std::move(onChange)) {
    // Made as the composer makes it (a failure is ignored): a folder made here with looser
    // permissions would later be refused as the page folder.
    [[maybe_unused]] const std::error_code ignored = OverlayPageStore::makeFolder(directory);
    // Resolved after the folder is made, so that an existing folder is what gets resolved and
    // watched.
    const std::string folder = normalisedPath(directory.string());
    layoutPath_ = normalisedPath(folder + "/" + std::string(fileName));
    // The callback holds `this`, so the watcher must stay at its address while the stream can
    // deliver.
    stream_ = platform::FileEventStream::open(
        folder, platform::FileEventStream::Depth::folder, latency,
        [this](const platform::FileEventStream::Batch& batch) {
            handle(batch.paths, batch.mustRescan);
        },
        clock);
    // Construction still succeeds without a stream; the failure is only logged, and no batches
    // arrive.
    if (!stream_) {
        platform::Log("com.revudizer.dorediz", "overlay")
            .error("OverlayLayoutWatcher: could not watch {}", folder);
    }
}

bool OverlayLayoutWatcher::callsBack(const std::vector<std::string>& paths, bool mustRescan,
                                     std::string_view layoutPath, const Normalise& normalise) {
    // Decided without looking at the paths, so even an empty list calls back.
    if (mustRescan) {
        return true;
    }
    for (const std::string& path : paths) {
        // Event paths are normalised first, because `layoutPath` is already in that form and the
        // comparison is plain text.
        if (normalise(path) == layoutPath) {
            return true;
        }
    }
    return false;
}

void OverlayLayoutWatcher::handle(const std::vector<std::string>& paths, bool mustRescan) {
    handleBatch(&callsBack, paths, mustRescan, layoutPath_, onChange_);
}

}  // namespace dorediz::overlay
