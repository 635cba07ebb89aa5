/*
 * Builds drawing events and decodes them again. A draw event carries its command number in
 * clickCount and a single argument in the float x, so tools, colours, positions and keys are all
 * turned into numbers first. The decoding methods check the command before they interpret x, and
 * return empty for values outside the known range.
 */
#include "DoredizCore/Channels/OverlayInputEvent.h"

#include <algorithm>
#include <cmath>

#include "DoredizCore/Channels/ChannelFile.h"

namespace dorediz::core {

namespace {

using Event = OverlayInputEvent;

// A float holds whole numbers exactly up to 16,777,216, so arguments of up to 24 bits arrive
// unchanged.
Event drawEvent(Event::DrawCommand command, float argument, const platform::Clock& clock) {
    Event event;
    event.kind = Event::Kind::draw;
    event.button = Event::Button::left;
    event.clickCount = static_cast<std::uint32_t>(command);
    event.x = argument;
    event.timestampMs = channel::wallMilliseconds(clock.now());
    return event;
}

// Rounds halves away from zero; empty for NaN and infinities.
std::optional<double> rounded(float value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    return std::round(static_cast<double>(value));
}

// Calls `unit` with the UTF-16 code units of UTF-8 text; malformed bytes count as U+FFFD,
// as they would after decoding the text leniently.
template <typename Unit>
void forEachUtf16Unit(std::string_view text, Unit&& unit) {
    std::size_t i = 0;
    const auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        const unsigned char lead = byteAt(i);
        // These defaults handle a byte that cannot start a sequence, such as a lone continuation
        // byte or 0xC0: one U+FFFD, then on to the next byte.
        std::uint32_t codePoint = 0xFFFD;
        std::size_t length = 1;
        std::size_t needed = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            codePoint = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
            codePoint = lead & 0x1F;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            codePoint = lead & 0x0F;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            codePoint = lead & 0x07;
            minimum = 0x10000;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC. The
        // length test comes first, so a sequence cut off by the end of the text is not read past
        // it.
        if (needed > 0) {
            bool valid = true;
            std::size_t k = 1;
            for (; k <= needed; ++k) {
                if (i + k >= text.size() || (byteAt(i + k) & 0xC0) != 0x80) {
                    valid = false;
                    break;
                }
                codePoint = (codePoint << 6) | (byteAt(i + k) & 0x3F);
            }
            // The minimum rejects overlong forms: E0 80 AF would give 0x2F, far below 0x800.
            if (valid && (codePoint < minimum || codePoint > 0x10FFFF ||
                          (codePoint >= 0xD800 && codePoint <= 0xDFFF))) {
                valid = false;
            }
            if (valid) {
                length = needed + 1;
            } else {
                codePoint = 0xFFFD;
                // For E2 82 41, k stops at 2, so 41 is decoded next as a character of its own.
                length = k;  // the lead byte and the continuation bytes that fitted
            }
        }
        // Code points above 0xFFFF become a surrogate pair: 0x1F600 leaves 0xF600, which gives
        // 0xD83D and 0xDE00.
        if (codePoint >= 0x10000) {
            const std::uint32_t value = codePoint - 0x10000;
            unit(static_cast<std::uint16_t>(0xD800 + (value >> 10)));
            unit(static_cast<std::uint16_t>(0xDC00 + (value & 0x3FF)));
        } else {
            unit(static_cast<std::uint16_t>(codePoint));
        }
        i += length;
    }
}

}  // namespace

std::optional<Event::DrawInk> Event::DrawInk::fromArgument(float argument) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    // That also guarantees that rounded() has a value below.
    if (!(argument >= 0.0f && argument <= static_cast<float>(accentArgument))) {
        return std::nullopt;
    }
    const auto value = static_cast<std::uint32_t>(*rounded(argument));
    if (value >= accentArgument) {
        return accent();
    }
    return rgb(value);
}

float Event::DrawInk::argument() const {
    return static_cast<float>(isAccent ? accentArgument : (rgbValue & 0xFFFFFF));
}

// Without a tool the argument is 0, which drawTool() reads back as no tool.
Event Event::draw(DrawCommand command, std::optional<DrawTool> tool, const platform::Clock& clock) {
    return drawEvent(command, tool ? static_cast<float>(static_cast<std::uint32_t>(*tool)) : 0.0f,
                     clock);
}

Event Event::draw(DrawInk ink, const platform::Clock& clock) {
    return drawEvent(DrawCommand::color, ink.argument(), clock);
}

std::array<Event, 3> Event::scalePreview(std::string_view cueIdentifier, std::int64_t x,
                                         std::int64_t y, double scale,
                                         const platform::Clock& clock) {
    // Both coordinates are limited to 11 bits so they can share one number: x 100 and y 50 give
    // 204,850. The largest result, 4,194,303, is still exact in a float.
    const std::int64_t originX = std::clamp<std::int64_t>(x, 0, 2047);
    const std::int64_t originY = std::clamp<std::int64_t>(y, 0, 2047);
    // Scale travels in thousandths, so 1.25 becomes 1250. NaN and infinities become 0, because
    // llround has no defined result for them.
    const double milli = std::isfinite(scale) ? std::clamp(scale * 1000.0, -2e9, 2e9) : 0.0;
    return {
        drawEvent(DrawCommand::previewCue, static_cast<float>(previewKey(cueIdentifier)), clock),
        drawEvent(DrawCommand::previewOrigin, static_cast<float>(originX * 2048 + originY), clock),
        drawEvent(DrawCommand::previewScale, static_cast<float>(std::llround(milli)), clock),
    };
}

Event Event::clearScalePreview(const platform::Clock& clock) {
    return drawEvent(DrawCommand::previewClear, 0.0f, clock);
}

// A 32-bit FNV-1a style hash that takes whole UTF-16 units instead of bytes and wraps on overflow.
// The top eight bits are folded into the low 24 so the key fits a float exactly, and a result of 0
// is replaced by 1, so 0 never appears as a key.
std::uint32_t Event::previewKey(std::string_view identifier) {
    std::uint32_t hash = 2'166'136'261u;
    forEachUtf16Unit(identifier, [&](std::uint16_t unit) { hash = (hash ^ unit) * 16'777'619u; });
    const std::uint32_t key = (hash & 0xFFFFFF) ^ (hash >> 24);
    return key == 0 ? 1 : key;
}

std::optional<Event::DrawCommand> Event::drawCommand() const {
    // The range is checked before the cast, so a number outside 1 to 9 never becomes a command.
    if (kind != Kind::draw || clickCount < 1 || clickCount > 9) {
        return std::nullopt;
    }
    return static_cast<DrawCommand>(clickCount);
}

std::optional<Event::DrawTool> Event::drawTool() const {
    if (drawCommand() != DrawCommand::begin) {
        return std::nullopt;
    }
    const auto value = rounded(x);
    if (!value) {
        return std::nullopt;
    }
    // Rounding comes before the range test: 0.5 counts as tool 1, while 5.5 becomes 6 and is
    // refused. Negative values are raised to 0 and refused too.
    const double raw = std::max(*value, 0.0);
    if (raw < 1.0 || raw > 5.0) {
        return std::nullopt;
    }
    return static_cast<DrawTool>(static_cast<std::uint32_t>(raw));
}

std::optional<Event::DrawInk> Event::drawInk() const {
    if (drawCommand() != DrawCommand::color) {
        return std::nullopt;
    }
    return DrawInk::fromArgument(x);
}

}  // namespace dorediz::core
