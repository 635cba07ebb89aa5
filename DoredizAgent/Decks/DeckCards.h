#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DoredizAgent/Presentation/DeckExtract.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// The card list a model writes when it builds a deck from an imported presentation
// ("the file"): checked against the file's own words and figures, then rendered as card cues
// in the file's look. No state: every function is pure and safe on any thread.
struct DeckCards {
    // One slide of the new deck.
    struct Slide {
        std::vector<std::int64_t> from;  // 1-based slides of the file it is made from
        std::string title;               // without "[[", "]]" and "__"
        bool hidden = false;             // a backup, kept for questions
        std::string notes;
        JSONValue card;  // pruned

        bool operator==(const Slide&) const = default;
        // The card's "type" when it is text, else empty.
        std::string type() const;
    };

    // An accepted card list.
    struct Spec {
        std::optional<std::string> logo;  // a picture id, as given
        std::vector<Slide> slides;

        bool operator==(const Spec&) const = default;
        std::vector<Slide> onCamera() const;
        std::vector<Slide> backups() const;
    };

    // Exactly one side carries content: a spec and no refusals, or refusals and no spec.
    struct Checked {
        std::optional<Spec> spec;
        std::vector<std::string> refusals;
    };

    // A list card's list member and the most items it may hold.
    struct Items {
        std::string key;
        std::size_t limit = 0;
    };

    // A figure found in a text: the matched text and its value.
    struct Figure {
        std::string text;
        double value = 0;
        bool operator==(const Figure&) const = default;
    };

    // Where the card writer puts cards and the logo on the 1920 x 1080 stage.
    struct Slot {
        std::int64_t x = 0;
        std::int64_t y = 0;
        std::int64_t width = 0;
    };
    struct LogoSlot {
        std::int64_t x = 0;
        std::int64_t y = 0;
    };
    static constexpr Slot slot{64, 144, 640};
    static constexpr LogoSlot logoSlot{64, 48};

    static constexpr std::size_t maxBackups = 4;

    // "statement", "rows", "steps", "people", "numbers", "picture", "quotes".
    static const std::vector<std::string>& types();
    // The list member of a list type, or none for "statement" and "picture".
    static std::optional<Items> items(std::string_view type);
    // The longest text in characters for a length key, 0 for an unknown key.
    static std::size_t maxLength(std::string_view key);
    // Words a card may add that need not stand on the slide.
    static const std::set<std::string, std::less<>>& connecting();

    // ---- Checks
    // A whole card list against the file's geometric and (when at hand) plain reading.
    static Checked check(const JSONValue& json, const DeckExtract& deck, const DeckText* text);
    // The problems of one pruned card; `from` already names slides of `deck`.
    static std::vector<std::string> checkCard(const JSONValue& card, std::string_view place,
                                              const std::vector<std::int64_t>& from,
                                              const DeckExtract& deck, const DeckText* text);
    // Blank members (empty arrays, text empty after trimming) removed, recursively.
    static JSONValue pruned(const JSONValue& value);
    // Every figure on the file's slides (speaker notes left out).
    static std::vector<double> values(const DeckExtract& deck, const DeckText* text);
    // The figures of one text, in order.
    static std::vector<Figure> values(std::string_view text);
    // The normalised words of a text, in order, repeats kept.
    static std::vector<std::string> tokens(std::string_view text);
    // The normalised words standing on the named slides.
    static std::set<std::string, std::less<>> sourceTokens(const std::vector<std::int64_t>& from,
                                                          const DeckExtract& deck,
                                                          const DeckText* text);
    // Pieces between runs of white space.
    static std::size_t words(std::string_view text);

    // ---- Card HTML in the file's look
    // Picture id -> file name in the workspace's "files" folder.
    using FileLookup = std::function<std::optional<std::string>(const std::string&)>;

    // One card cue: an element of class "card" with its own style sheet scoped to the cue.
    // `dark` and `light` are the pictures that need a backing on a dark or light surface.
    static std::string html(const JSONValue& card, std::string_view cueID,
                            const DeckExtract::Look& look, const std::set<std::string>& dark,
                            const std::set<std::string>& light, const FileLookup& file);
    // The logo as a small pill cue.
    static std::string logoHTML(std::string_view cueID, std::string_view file,
                                const DeckExtract::Look& look);
    static std::string style(std::string_view cueID, const DeckExtract::Look& look);
    // Display text as HTML: escaped, "[[x]]" emphasised, "__x__" underlined.
    static std::string rich(const std::string* text);
    // The look's font as it may stand in the style sheet: what CSS or the workspace's checks
    // could read as syntax removed, trimmed; empty when nothing usable is left.
    static std::string safeFontName(std::string_view font);
    // The surface counts as dark below this luminance.
    static bool isDark(std::string_view surface);
};

}  // namespace dorediz::agent
