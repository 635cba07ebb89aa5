#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "DoredizCore/Channels/OverlayInputEvent.h"

namespace dorediz::model {

// The ink as "drawing.ink" keeps it: "accent", or the 24-bit value as six lower-case hex digits.
std::string storedInkText(core::OverlayInputEvent::DrawInk ink);
// Reads a stored ink: exactly "accent", or exactly six characters that parse as an unsigned
// 32-bit hexadecimal number (either case, an optional leading "+"); anything else is none.
std::optional<core::OverlayInputEvent::DrawInk> inkFromStored(const std::optional<std::string>& text);

// The tool's name in reports: "pen", "arrow", "ellipse", "rectangle", "line".
std::string_view drawToolName(core::OverlayInputEvent::DrawTool tool);

}  // namespace dorediz::model
