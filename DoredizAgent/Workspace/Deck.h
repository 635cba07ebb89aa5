#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Text/JSONValue.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// The running order of a talk: slides of cue cards, plus cues on camera on every slide.
// A plain value; the validating constructor (fromContent) is the one place where deck JSON
// from the model, an import, a build or the cue library is checked, and its messages go back
// to the model word for word.
struct Deck {
    using Date = platform::Clock::WallTime;

    enum class Layout { camera, strip };
    static constexpr std::array<Layout, 2> allLayouts{Layout::camera, Layout::strip};
    static std::string_view rawValue(Layout layout);
    static std::optional<Layout> layout(std::string_view raw);

    struct CueRef {
        std::string id;
        JSONValue::Object extra;  // per-slide settings written by other parts of the app

        friend bool operator==(const CueRef&, const CueRef&) = default;
    };

    struct Slide {
        std::vector<CueRef> cues;
        std::string notes;
        bool hidden = false;                  // a backup slide: skipped when stepping
        std::optional<std::string> original;  // cue holding the slide's original picture
        Layout layout = Layout::camera;
        JSONValue::Object extra;

        // The slide as a JSON object ("notes" always; "hidden", "original", "layout" only
        // when they say something).
        JSONValue json() const;
        std::vector<std::string> cueIDs() const;

        friend bool operator==(const Slide&, const Slide&) = default;
    };

    static constexpr std::size_t maxSlides = 150;
    static constexpr std::size_t maxSlideCues = 16;
    static constexpr std::size_t maxAlwaysOn = 16;
    static constexpr std::size_t maxNotesBytes = 4000;
    static constexpr std::size_t maxNameLength = 200;  // UTF-16 code units
    static constexpr std::int64_t stripWidth = 640;
    // Keys of a stored or synced deck's wrapper; never part of `extra`.
    static constexpr std::array<std::string_view, 6> envelope{"id",     "rev",       "deleted",
                                                              "author", "createdAt", "updatedAt"};

    std::string id;
    std::string name;
    std::vector<std::string> alwaysOn;
    std::vector<Slide> slides;
    Date createdAt{};
    Date updatedAt{};
    JSONValue::Object extra;

    // Validates `content` and builds the deck; throws WorkspaceError::badDeck with the first
    // broken rule's message. The id is not checked here.
    static Deck fromContent(std::string id, const JSONValue& content, Date createdAt,
                            Date updatedAt);

    // The deck as one JSON object: extra keys plus "name", "alwaysOn" and "slides".
    JSONValue content() const;

    // A stored date: internet date-time in UTC, with or without fractional seconds; one the
    // clock cannot hold reads as the clock's first or last second.
    static std::optional<Date> date(const std::string* text);
    static std::optional<Date> date(std::string_view text);
    // The fixed date long before any real one (1700-01-01T00:00:00Z).
    static Date distantPast();

    // "1 slide", "12 slides, 3 of them backups".
    std::string sizeWords() const;
    // Always-on ids then every slide's cue ids, each once at its first occurrence.
    std::vector<std::string> cueIDs() const;
    // cueIDs without the always-on ones.
    std::vector<std::string> cardIDs() const;
    // cueIDs then each slide's original, each once.
    std::vector<std::string> referencedIDs() const;
    // The always-on ids then slide i's cue ids, each once; empty outside the slides.
    std::vector<std::string> cameraCues(std::int64_t slide) const;

    // Stepping skips hidden slides.
    std::int64_t firstSlide() const;
    std::int64_t lastSlide() const;
    std::optional<std::int64_t> slideAfter(std::int64_t index) const;
    std::optional<std::int64_t> slideBefore(std::int64_t index) const;
    // Neighbouring slide pairs whose cue sets differ by exactly one id.
    std::int64_t oneCueSteps() const;

    friend bool operator==(const Deck&, const Deck&) = default;
};

}  // namespace dorediz::agent
