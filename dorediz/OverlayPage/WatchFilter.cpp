/*
 * Runs one batch through the given filter with a path normaliser that lives only for this call, so
 * nothing it resolved carries over to a later batch.
 */
#include "dorediz/OverlayPage/WatchFilter.h"

#include "dorediz/OverlayPage/NormalisedPath.h"

namespace dorediz::overlay {

void handleBatch(WatchFilter filter, const std::vector<std::string>& paths, bool mustRescan,
                 std::string_view ownPath, const std::function<void()>& onChange) {
    PathNormaliser normaliser;
    if (!filter(paths, mustRescan, ownPath,
                [&normaliser](const std::string& path) { return normaliser(path); })) {
        return;
    }
    const std::function<void()> call = onChange;
    call();
}

}  // namespace dorediz::overlay
