#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Calls/CueShape.h"
#include "DoredizAgent/Calls/TranscriptLine.h"
#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// Pure text and data helpers the live trackers share. Deterministic, no files, no state.
// "Characters" are grapheme clusters; letters, upper and lower case are ICU's classes of a
// character's first code point (general category L*, the Uppercase and Lowercase
// properties). Every function runs in time linear in its input.
struct Items {
    // Capitalised words never taken for names (compared exactly).
    static const std::vector<std::string>& notNames();
    // Openings `clean` strips, in the order tried.
    static const std::vector<std::string>& openingWords();
    static const std::vector<std::string>& commitmentOpenings();

    // The name of the member of `data` that holds the cue's item list: the only array member,
    // or of several (in ascending order) the first the task names as "data.<name>" or in
    // double quotes, else the first. Nothing when `data` is not an object or has no array.
    static std::optional<std::string> key(const JSONValue& data,
                                          const std::optional<std::string>& task);
    // A string item itself, an object's "text" string, else the item's compact JSON.
    static std::string text(const JSONValue& item);
    // The text cut after '.', '?' or '!' followed by a space and an upper-case character, '"'
    // or '“'.
    static std::vector<std::string> sentences(std::string_view text);
    // At most 24 people's names: the user's capitalised first name, then capitalised words of
    // the lines in order, leaving out `notNames` and repeats.
    static std::vector<std::string> names(std::string_view user,
                                          std::span<const TranscriptLine> lines);
    // A spoken phrase as a list item: fillers and openings stripped, at most 160 characters of
    // whole words (then "…"), the first character upper-cased.
    static std::string clean(std::string_view text, CueShape::Collects kind);

    static constexpr std::size_t maxNames = 24;
    static constexpr std::size_t maxItemCharacters = 160;
};

}  // namespace dorediz::agent
