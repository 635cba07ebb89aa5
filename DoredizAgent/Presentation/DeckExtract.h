#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "DoredizAgent/Presentation/OOXMLPackage.h"
#include "DoredizAgent/Presentation/ReadFaults.h"
#include "platform/runtime/CancelToken.h"

namespace dorediz::agent {

// The geometric reading of a PowerPoint (.pptx) deck: where each text block and picture sits
// on a 1920-px-wide slide, the text with its run formatting and colours, notes, background
// and dominant colour, plus the deck's logo candidates and look. Colours are "#RRGGBB".
struct DeckExtract {
    struct Box {
        std::int64_t x = 0;
        std::int64_t y = 0;
        std::int64_t width = 0;
        std::int64_t height = 0;
        bool operator==(const Box&) const = default;

        // The distance between the two boxes; 0 when they touch or overlap.
        double gap(const Box& other) const;
    };

    struct Run {
        std::string text;  // a line break inside the paragraph ends the preceding run
        std::optional<std::string> color;
        bool inherited = false;  // the colour is the master's default for the text style
        std::optional<std::int64_t> px;
        std::optional<std::string> font;
        bool bold = false;
        bool italic = false;
        bool underline = false;
        bool operator==(const Run&) const = default;
    };

    struct Paragraph {
        std::vector<Run> runs;
        std::int64_t level = 0;
        bool operator==(const Paragraph&) const = default;

        std::string text() const;
    };

    struct Element {
        struct Picture {
            std::string path;  // package part path of the image
            std::string description;
            bool operator==(const Picture&) const = default;
        };
        // Text paragraphs (never empty) or a picture.
        using Kind = std::variant<std::vector<Paragraph>, Picture>;

        std::int64_t id = 0;
        Box box;
        Kind kind;
        bool operator==(const Element&) const = default;

        // The paragraphs of a text element; empty for a picture.
        const std::vector<Paragraph>& paragraphs() const;
        std::optional<std::string> picturePath() const;
    };

    struct Slide {
        std::int64_t number = 0;
        bool hidden = false;
        std::optional<std::string> background;
        std::optional<std::string> dominant;
        std::vector<Element> elements;
        std::string notes;
        // Why the slide's own part was not read whole; none for a slide read normally.
        SlideFault fault = SlideFault::none;
        // The pictures the slide's layout and master show on it (a brand logo, usually),
        // boxes on the slide; not among `elements`, whose ids they do not share.
        std::vector<Element> layoutPictures;
        bool operator==(const Slide&) const = default;

        const Element* element(std::int64_t id) const;
    };

    struct Look {
        std::string surface;
        std::string ink;
        std::string ink2;
        std::string accent;
        std::optional<std::string> font;
        bool operator==(const Look&) const = default;
    };

    class Reader;

    // Picture bytes the logo ranking decodes at most, over all candidates.
    static constexpr std::int64_t maxLogoProbeBytes = 67108864;

    std::vector<Slide> slides;
    std::vector<std::string> logo;
    Look look;
    // Every part of the deck (slides, layouts, masters, themes, notes) that exists but could
    // not be used, in the order met.
    std::vector<FaultyPart> faults;
    bool operator==(const DeckExtract&) const = default;

    // The numbers of the slides whose fault is not none, ascending.
    std::vector<std::int64_t> unreadSlides() const;

    // Throws ZipArchive::ZipError and DeckText::DeckError, like DeckText::read; a cancelled
    // token stops the reading between parts with platform::CancelledError.
    static DeckExtract read(std::string bytes, const platform::CancelToken& cancel = {});
    // Reads the file with pread (never mapped; over DeckText::maxFileBytes refused before
    // reading) and calls read().
    static DeckExtract read(const std::filesystem::path& file,
                            const platform::CancelToken& cancel = {});

    // The deck's look and logo ranking (members of the same names hold the results).
    static Look lookOf(const std::vector<Slide>& slides,
                       const std::map<std::string, std::string>& theme);
    static std::vector<std::string> logoOf(const std::vector<Slide>& slides,
                                           const OOXMLPackage& package);

    // The deck looks like slides saved as pictures.
    bool isFlattened() const;
    // "s" + slide number + "e" + element id.
    // Any element: the id names a text block as well as a picture.
    std::optional<std::pair<std::int64_t, Element>> picture(std::string_view id) const;
    // The same lookup that finds only picture elements.
    std::optional<std::pair<std::int64_t, Element>> pictureElement(std::string_view id) const;
    const Slide* slide(std::int64_t number) const;
};

}  // namespace dorediz::agent
