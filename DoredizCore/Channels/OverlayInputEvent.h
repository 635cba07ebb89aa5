#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/system/Clock.h"

namespace dorediz::core {

// One pointer, wheel or drawing event in the overlay input ring (40 bytes in the file).
// Numbers carried in the float fields are integers up to 2^24, which floats hold exactly.
struct OverlayInputEvent {
    enum class Kind : std::uint32_t { move = 1, down = 2, up = 3, wheel = 4, leave = 5, draw = 6 };
    enum class Button : std::uint32_t { left = 0, middle = 1, right = 2 };

    // Keyboard modifiers (bits 0 to 3) and held mouse buttons (bits 4 to 6).
    struct Modifiers {
        std::uint32_t rawValue = 0;

        static const Modifiers shift;
        static const Modifiers control;
        static const Modifiers alt;
        static const Modifiers command;
        static const Modifiers leftButton;
        static const Modifiers middleButton;
        static const Modifiers rightButton;

        constexpr bool contains(Modifiers other) const {
            return (rawValue & other.rawValue) == other.rawValue;
        }
        constexpr Modifiers operator|(Modifiers other) const { return {rawValue | other.rawValue}; }
        friend bool operator==(const Modifiers&, const Modifiers&) = default;
    };

    // Carried in clickCount of a draw event.
    enum class DrawCommand : std::uint32_t {
        begin = 1,
        end = 2,
        undo = 3,
        clear = 4,
        color = 5,
        previewCue = 6,
        previewOrigin = 7,
        previewScale = 8,
        previewClear = 9,
    };
    // Carried in x of a `begin` command.
    enum class DrawTool : std::uint32_t {
        pen = 1,
        arrow = 2,
        ellipse = 3,
        rectangle = 4,
        line = 5
    };
    static constexpr std::array<DrawTool, 5> allDrawTools{
        DrawTool::pen, DrawTool::arrow, DrawTool::ellipse, DrawTool::rectangle, DrawTool::line};

    // Carried in x of a `color` command: a 24-bit 0xRRGGBB value, or 2^24 for the accent.
    struct DrawInk {
        static constexpr std::uint32_t accentArgument = 16'777'216;

        bool isAccent = false;
        std::uint32_t rgbValue = 0;

        static constexpr DrawInk rgb(std::uint32_t value) { return {false, value & 0xFFFFFF}; }
        static constexpr DrawInk accent() { return {true, 0}; }
        // Decodes a command argument: 0 … 2^24, rounded; anything else is no ink.
        static std::optional<DrawInk> fromArgument(float argument);
        float argument() const;

        friend bool operator==(const DrawInk&, const DrawInk&) = default;
    };

    Kind kind = Kind::move;
    Button button = Button::left;
    Modifiers modifiers;
    std::uint32_t clickCount = 0;
    float x = 0;
    float y = 0;
    float deltaX = 0;
    float deltaY = 0;
    std::uint64_t timestampMs = 0;

    friend bool operator==(const OverlayInputEvent&, const OverlayInputEvent&) = default;

    // Drawing commands, stamped with the clock's wall time.
    static OverlayInputEvent draw(DrawCommand command, std::optional<DrawTool> tool = std::nullopt,
                                  const platform::Clock& clock = platform::Clock::system());
    static OverlayInputEvent draw(DrawInk ink,
                                  const platform::Clock& clock = platform::Clock::system());
    // A card being resized or moved on the stage: previewCue, previewOrigin (x and y clamped
    // to 0 … 2047, packed 11 bits each) and previewScale (scale in thousandths), in order.
    static std::array<OverlayInputEvent, 3> scalePreview(
        std::string_view cueIdentifier, std::int64_t x, std::int64_t y, double scale,
        const platform::Clock& clock = platform::Clock::system());
    static OverlayInputEvent clearScalePreview(
        const platform::Clock& clock = platform::Clock::system());
    // The 24-bit key (1 … 16,777,215) the page uses to find a cue: FNV-1a over the UTF-16
    // code units of the identifier, folded to 24 bits.
    static std::uint32_t previewKey(std::string_view identifier);

    // Decoding for readers; empty unless this is a draw event of the right command.
    std::optional<DrawCommand> drawCommand() const;
    std::optional<DrawTool> drawTool() const;
    std::optional<DrawInk> drawInk() const;
};

inline constexpr OverlayInputEvent::Modifiers OverlayInputEvent::Modifiers::shift{1};
inline constexpr OverlayInputEvent::Modifiers OverlayInputEvent::Modifiers::control{2};
inline constexpr OverlayInputEvent::Modifiers OverlayInputEvent::Modifiers::alt{4};
inline constexpr OverlayInputEvent::Modifiers OverlayInputEvent::Modifiers::command{8};
inline constexpr OverlayInputEvent::Modifiers OverlayInputEvent::Modifiers::leftButton{16};
inline constexpr OverlayInputEvent::Modifiers OverlayInputEvent::Modifiers::middleButton{32};
inline constexpr OverlayInputEvent::Modifiers OverlayInputEvent::Modifiers::rightButton{64};

}  // namespace dorediz::core
