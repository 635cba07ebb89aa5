#pragma once

#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <optional>
#include <vector>

#include "dorediz/Model/GuideScene.h"
#include "dorediz/Model/ListedWindow.h"

namespace dorediz::model {

// Teams' windows turned into the guide's scene. The camera menu's place models Teams' own
// pre-join screen and is kept as given; Teams in a browser may lay out its own way.
struct TeamsMap {
    static GuideScene scene(const std::vector<ListedWindow>& windows, std::int32_t teamsPID,
                            std::int32_t ownPID, bool live);
    // The camera menu of a meeting window of `size`, relative to its top left corner.
    static std::optional<QRectF> cameraMenu(const QSizeF& size);
};

}  // namespace dorediz::model
