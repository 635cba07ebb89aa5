#pragma once

#include "platform/system/Log.h"

namespace dorediz::overlay {

// The renderer process's log.
inline const platform::Log& RendererLog() {
    static const platform::Log instance("com.revudizer.dorediz.overlay", "renderer");
    return instance;
}

}  // namespace dorediz::overlay
