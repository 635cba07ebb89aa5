#pragma once

#include <cstdint>
#include <vector>

#include "dorediz/Model/GuideScene.h"
#include "dorediz/Model/ListedWindow.h"

namespace dorediz::model {

// Zoom's windows turned into the guide's scene. The offsets and sizes are those of Zoom's
// own window layout and are kept as given; Zoom's Linux client may lay out its own way.
struct ZoomMap {
    // `cameraOpened`: a camera started being used since the settings window appeared;
    // `live`: the virtual camera was already seen working in Zoom; `pickedHere`: it was
    // picked in the settings window while the guide watched.
    static GuideScene scene(const std::vector<ListedWindow>& windows, std::int32_t zoomPID,
                            std::int32_t ownPID, bool cameraOpened, bool live, bool pickedHere);
};

}  // namespace dorediz::model
