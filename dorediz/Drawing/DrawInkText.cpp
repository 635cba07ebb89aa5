#include "dorediz/Drawing/DrawInkText.h"

#include <fmt/format.h>

#include <cstdint>

namespace dorediz::model {

using Ink = core::OverlayInputEvent::DrawInk;
using Tool = core::OverlayInputEvent::DrawTool;

std::string storedInkText(Ink ink) {
    return ink.isAccent ? std::string("accent") : fmt::format("{:06x}", ink.rgbValue & 0xFFFFFF);
}

std::optional<Ink> inkFromStored(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    if (*text == "accent") {
        return Ink::accent();
    }
    if (text->size() != 6) {
        return std::nullopt;
    }
    std::string_view digits = *text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
    }
    // At most six hex digits, so the value always fits 32 bits.
    std::uint32_t value = 0;
    for (const char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return Ink::rgb(value);
}

std::string_view drawToolName(Tool tool) {
    switch (tool) {
        case Tool::pen: return "pen";
        case Tool::arrow: return "arrow";
        case Tool::ellipse: return "ellipse";
        case Tool::rectangle: return "rectangle";
        case Tool::line: return "line";
    }
    return "pen";
}

}  // namespace dorediz::model
