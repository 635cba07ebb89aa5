#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::agent {

// The shape of one typed chat message without its words: its length in characters, how many
// web links it holds and of which kinds, and whether it reads as a correction of the agent's
// last reply. Sent with every model request of the turn (RequestMeta's "pasted") and kept in
// the turn's summary. A plain value, compared field by field.
struct MessageShape {
    // A message this soon after the agent's reply (inclusive) may be a correction of it.
    static constexpr double correctionWindow = 120;

    std::int64_t chars = 0;          // user-perceived characters of the whole text, untrimmed
    std::int64_t urls = 0;           // http and https links
    std::vector<std::string> kinds;  // the distinct kinds of those links, sorted
    bool correction = false;

    MessageShape() = default;
    MessageShape(std::int64_t chars, std::int64_t urls, std::vector<std::string> kinds,
                 bool correction)
        : chars(chars), urls(urls), kinds(std::move(kinds)), correction(correction) {}
    // The shape of `text`; `secondsSinceReply` is absent when the agent has not replied yet.
    MessageShape(std::string_view text, std::optional<double> secondsSinceReply);

    // The http and https links in `text`, in order of appearance, as URLs (a bare domain
    // gets "http://" in front). Other schemes and e-mail addresses are not web links.
    static std::vector<std::string> links(std::string_view text);
    // "image", "pdf", "video", "slides", "doc" or "page", from the link's path extension and
    // host.
    static std::string kind(std::string_view url);

    friend bool operator==(const MessageShape&, const MessageShape&) = default;
};

}  // namespace dorediz::agent
