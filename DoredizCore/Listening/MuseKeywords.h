#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace dorediz::core {

// Draws likely proper names and terms from the texts of the user's cues, so that the streaming
// speech service can be biased towards them (the handshake's "keywords").
struct MuseKeywords {
    static constexpr std::size_t maxCount = 40;   // keywords returned at most
    static constexpr std::size_t maxLength = 40;  // longest candidate word, in characters

    // The keyword list, best tier first: inner capitals, capitalised words met mid-sentence,
    // acronyms, then capitalised words met at the start of a line or sentence. Earlier texts
    // win ties. Text that is not UTF-8 is read with replacement characters.
    static std::vector<std::string> pick(const std::vector<std::string>& texts);

    // The visible text of an HTML page, good enough for pick: style, script and comments
    // dropped, every tag a line break, a few entities decoded.
    static std::string plainText(std::string_view html);

    // The stop words, in lower case.
    static const std::unordered_set<std::string>& common();
};

}  // namespace dorediz::core
