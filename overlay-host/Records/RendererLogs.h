#pragma once

#include <string_view>

namespace dorediz::overlay {

// Keeps the `keep` newest "renderer-*.log" files of the log folder once it holds more than
// `keep` entries; other files are never touched.
void RotateRendererLogs(std::string_view channel, int keep);

}  // namespace dorediz::overlay
