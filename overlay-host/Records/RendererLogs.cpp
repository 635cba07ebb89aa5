/*
 * Deletes the oldest renderer logs of a channel's log folder: one pass collects matching names
 * with their modification times, then a newest-first sort puts the ones to remove at the end.
 */
#include "overlay-host/Records/RendererLogs.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "overlay-host/Records/OverlayHostPaths.h"

namespace dorediz::overlay {

void RotateRendererLogs(std::string_view channel, int keep) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator it(LogsDirectory(channel), error);
    if (error) {
        return;
    }
    std::size_t entries = 0;
    std::vector<std::pair<fs::file_time_type, fs::path>> logs;
    for (const auto& entry : it) {
        // Counts every entry, not only logs: with keep 5, four logs and three other files get past
        // the check below, yet nothing is removed, as only four logs are listed.
        ++entries;
        const std::string name = entry.path().filename().string();
        if (name.size() < 13 || !name.starts_with("renderer-") || !name.ends_with(".log")) {
            continue;
        }
        auto stamp = fs::last_write_time(entry.path(), error);
        if (error) {
            // A log whose time cannot be read sorts as the oldest, so it is among the first to go.
            stamp = fs::file_time_type::min();
            error.clear();
        }
        logs.emplace_back(stamp, entry.path());
    }
    if (keep < 0 || entries <= static_cast<std::size_t>(keep)) {
        return;
    }
    std::sort(logs.begin(), logs.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = static_cast<std::size_t>(keep); i < logs.size(); ++i) {
        fs::remove(logs[i].second, error);
    }
}

}  // namespace dorediz::overlay
