#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::overlay {

// How a watcher's filter reads a reported path: normalisedPath for real batches, any mapping
// for the filter's own tests.
using Normalise = std::function<std::string(const std::string&)>;
// A watcher's filter: whether a batch (its paths, its rescan flag) calls back, given the
// watcher's own normalised path.
using WatchFilter = bool (*)(const std::vector<std::string>& paths, bool mustRescan,
                             std::string_view ownPath, const Normalise& normalise);

// One delivered batch: the filter over its paths (each folder resolved once), then the
// callback when it says so. The callback is called through a copy: it may destroy its watcher.
void handleBatch(WatchFilter filter, const std::vector<std::string>& paths, bool mustRescan,
                 std::string_view ownPath, const std::function<void()>& onChange);

}  // namespace dorediz::overlay
