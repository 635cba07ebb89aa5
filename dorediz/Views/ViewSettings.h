#pragma once

#include "platform/desktop/DesktopSettings.h"

namespace dorediz::views {

// The desktop settings a view reads when it is built; the contrast and motion flags come from
// Accessibility, the app's one reader of them.
platform::DesktopSettings viewSettings();

}  // namespace dorediz::views
