#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// What drawing the cues on the 1920 × 1080 canvas off screen measured: every cue's box,
// spills, type floor and drawn text, the page's script errors and pictures of changed cues.
// Also the render check the model reads about it, and the standalone page that is drawn.
struct CanvasRender {
    static constexpr std::int64_t canvasWidth = 1920;
    static constexpr std::int64_t canvasHeight = 1080;
    // Pixels of context around a cue's picture.
    static constexpr std::int64_t pictureMargin = 24;
    // Pictures of at most the first three changed cues.
    static constexpr std::size_t maxPictures = 3;

    // One piece of text as drawn.
    struct TextRun {
        double px = 0;  // font size as drawn, divided back to scale 1
        std::string text;     // the element's own text, at most 60 characters
        std::string element;  // tag name, with "." and the first class when there is one

        friend bool operator==(const TextRun&, const TextRun&) = default;
    };

    // One cue's rendered box, in canvas pixels.
    struct Measurement {
        std::string id;
        std::int64_t x = 0;
        std::int64_t y = 0;
        std::int64_t width = 0;   // as drawn, scale included
        std::int64_t height = 0;
        std::int64_t spillBottom = 0;  // content below the box beyond 8 px of slack, else 0
        std::int64_t spillRight = 0;
        double floor = 0;  // smallest scale whose smallest text meets the type floor
        std::int64_t radius = 0;  // corner radius of the cue's root element at scale 1
        std::vector<TextRun> texts;

        // None when the value is not an object or has no text "id".
        static std::optional<Measurement> from(const JSONValue& json);

        friend bool operator==(const Measurement&, const Measurement&) = default;
    };

    struct Picture {
        std::string id;
        std::vector<std::uint8_t> jpeg;

        friend bool operator==(const Picture&, const Picture&) = default;
    };

    struct Rect {
        std::int64_t x = 0;
        std::int64_t y = 0;
        std::int64_t width = 0;
        std::int64_t height = 0;

        friend bool operator==(const Rect&, const Rect&) = default;
    };

    // The render check and how many problems it lists.
    struct Reported {
        std::string text;
        int problems = 0;

        friend bool operator==(const Reported&, const Reported&) = default;
    };

    // Cue ids to report on; none means every cue.
    using Focus = std::optional<std::set<std::string>>;

    std::vector<Measurement> measurements;  // page order
    std::vector<std::string> scriptErrors;
    std::vector<Picture> pictures;
    std::set<std::string> hidden;  // hidden on camera, drawn for this check only
    // Cues whose own script left or wiped the page, so that even drawn alone they could not
    // be measured; page order. The others were measured without them.
    std::vector<std::string> unmeasured;

    CanvasRender() = default;
    // From the page's measuring JSON ({"cues": […], "errors": […]}); malformed parts read
    // as empty. `hidden` starts empty.
    CanvasRender(const JSONValue& json, std::vector<Picture> pictures);

    std::vector<Measurement> focused(const Focus& focus) const;
    // The cue's box grown by the margin and clipped to the canvas; none for a box without
    // width or height, or one entirely off the canvas.
    static std::optional<Rect> pictureRect(const Measurement& measurement);

    std::string report(const Focus& focus) const;
    int problems(const Focus& focus) const;
    Reported reported(const Focus& focus) const;
    // The user-message item with the check and the pictures as JPEG data addresses.
    JSONValue inputItem(const Focus& focus) const;

    static constexpr std::string_view opening =
        "From the app, not the user: the render after your changes (canvas 1920×1080).";
    static constexpr std::string_view closingClean =
        "Nothing off the canvas or on top of another cue. Judge the picture, fix what is wrong "
        "in it, then reply to the user, who has not seen this check and wants to know what is "
        "on camera.";
    static std::string closingProblems(int count);
    static std::string unmeasuredLine(std::string_view id);

    // ---- Colours of a cue against the look
    // A CSS colour: r, g and b from 0 to 255, a from 0 to 1.
    struct Color {
        double r = 0;
        double g = 0;
        double b = 0;
        double a = 1;
        friend bool operator==(const Color&, const Color&) = default;
    };
    // Hex (#rgb, #rgba, #rrggbb, #rrggbbaa) and rgb()/rgba() only; names, var() and hsl()
    // give none.
    static std::optional<Color> parseColor(std::string_view css);
    // WCAG 2 relative luminance and contrast ratio; alpha plays no part.
    static double luminance(const Color& color);
    static double contrast(const Color& first, const Color& second);
    // The first hex or rgb() colour written in the text.
    static std::optional<Color> colorIn(std::string_view text);
    // The look's "--ink" / "--text-shadow" value: the theme wins over the preset. A text
    // shadow of "none" is none.
    static std::optional<std::string> effectiveInk(std::string_view themeCSS,
                                                   std::string_view presetCSS);
    static std::optional<std::string> effectiveTextShadow(std::string_view themeCSS,
                                                          std::string_view presetCSS);
    // The note for the first rule of the cue's style that paints a surface the base ink does
    // not read on, when no rule sets its own text colour.
    static std::optional<std::string> paintedSurfaceNote(std::string_view html,
                                                         const std::optional<std::string>& inkCSS);
    // The note for the first rule that paints a light surface under a dark letter shadow.
    static std::optional<std::string> lightSurfaceShadowNote(
        std::string_view html, const std::optional<std::string>& textShadow);

    // ---- The standalone page
    struct PageCue {
        std::string id;
        std::int64_t x = 0;
        std::int64_t y = 0;
        std::string html;
        std::optional<JSONValue> data;
    };
    // The self-contained page that draws `cues` (later ones on top) over the look's style
    // sheets; its script errors go to the page's binding "__canvasError" when there is one.
    // The cue list travels in a script element with every "</" written "<\/", so no cue can
    // close it.
    static std::string page(std::string_view baseCSS, std::string_view presetCSS,
                            std::string_view themeCSS, const std::vector<PageCue>& cues,
                            const std::map<std::string, double>& scales);
    // The page's runtime script (resources/agent/canvas-runtime.js, built in).
    static std::string_view runtime();
    // The measuring function (resources/agent/canvas-measure.js, built in): a function
    // expression that takes the cue ids and gives the measuring JSON text.
    static std::string_view measurer();
};

}  // namespace dorediz::agent
