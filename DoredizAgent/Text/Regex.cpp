/*
 * Wraps ICU regular expressions for UTF-8 text. The constructor compiles the pattern once; each
 * search then opens a fresh matcher over the caller's text, so searches share no matching state.
 * Match positions are copied out as byte offsets, and ICU error codes become exceptions.
 */
#include "DoredizAgent/Text/Regex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <fmt/format.h>

namespace dorediz::text {

// Holds the ICU pattern behind a type defined only here, so users of the header need no ICU
// headers.
struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

struct UTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};
using UTextPtr = std::unique_ptr<UText, UTextCloser>;

UTextPtr openUtf8(std::string_view text, UErrorCode& status) {
    return UTextPtr(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
}

// A matcher over a UTF-8 UText: its native indices are byte offsets into `text`.
struct Session {
    // Declared before the matcher so that it is destroyed after it. The text is read in place, not
    // copied, so the caller's bytes must outlive the session.
    UTextPtr input;
    std::unique_ptr<icu::RegexMatcher> matcher;
};

Session open(const icu::RegexPattern& pattern, std::string_view text, std::int32_t limit) {
    UErrorCode status = U_ZERO_ERROR;
    Session s;
    s.input = openUtf8(text, status);
    s.matcher.reset(pattern.matcher(status));
    if (U_FAILURE(status) || !s.matcher) {
        throw std::runtime_error(fmt::format("regex matcher: {}", u_errorName(status)));
    }
    s.matcher->reset(s.input.get());
    s.matcher->setTimeLimit(limit, status);
    return s;
}

// Running out of time and running out of backtracking stack are reported alike, as both mean the
// pattern was too costly for this text.
[[noreturn]] void fail(UErrorCode status) {
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW) {
        throw RegexTimeLimitError();
    }
    throw std::runtime_error(fmt::format("regex match: {}", u_errorName(status)));
}

// Valid only right after a successful find, while the matcher still holds that match. ICU numbers
// groups from 1 and the vector from 0. A group that took no part starts at -1 and stays unmatched:
// for "(a)|(b)" on "b", the first entry is unmatched and the second covers bytes 0 to 1.
RegexMatch current(icu::RegexMatcher& m) {
    UErrorCode status = U_ZERO_ERROR;
    RegexMatch out;
    out.begin = static_cast<std::size_t>(m.start64(status));
    out.end = static_cast<std::size_t>(m.end64(status));
    const int32_t n = m.groupCount();
    out.groups.resize(static_cast<std::size_t>(n));
    for (int32_t g = 1; g <= n; ++g) {
        const int64_t b = m.start64(g, status);
        const int64_t e = m.end64(g, status);
        auto& group = out.groups[static_cast<std::size_t>(g - 1)];
        group.matched = b >= 0;
        if (group.matched) {
            group.begin = static_cast<std::size_t>(b);
            group.end = static_cast<std::size_t>(e);
        }
    }
    return out;
}

}  // namespace

// Group 0 is the whole match. The text must be the one that was searched, since only offsets are
// stored. A group that matched nothing but took part gives an empty view, unlike one that did not
// take part, which gives no value.
std::optional<std::string_view> RegexMatch::group(std::string_view text, std::size_t n) const {
    if (n == 0) {
        return in(text);
    }
    if (n > groups.size() || !groups[n - 1].matched) {
        return std::nullopt;
    }
    const auto& g = groups[n - 1];
    return text.substr(g.begin, g.end - g.begin);
}

Regex::Regex(std::string_view pattern, unsigned flags, std::int32_t timeLimit)
    : source_(pattern), timeLimit_(timeLimit) {
    uint32_t icuFlags = 0;
    if (flags & caseInsensitive) {
        icuFlags |= UREGEX_CASE_INSENSITIVE;
    }
    if (flags & multiline) {
        icuFlags |= UREGEX_MULTILINE;
    }
    if (flags & dotAll) {
        icuFlags |= UREGEX_DOTALL;
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    // Stored in compiled_ only after compilation succeeded; the pattern is then only read by the
    // const searches.
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern.reset(icu::RegexPattern::compile(text, icuFlags, where, status));
    if (U_FAILURE(status) || !compiled->pattern) {
        throw RegexSyntaxError(fmt::format("bad regular expression at offset {}: {}", where.offset,
                                           u_errorName(status)));
    }
    compiled_ = std::move(compiled);
}

bool Regex::matchesWhole(std::string_view text) const {
    auto s = open(*compiled_->pattern, text, timeLimit_);
    UErrorCode status = U_ZERO_ERROR;
    // Requires the match to reach both ends, so the engine tries further alternatives if one stops
    // short: "a|ab" matches all of "ab".
    const bool found = s.matcher->matches(status);
    if (U_FAILURE(status)) {
        fail(status);
    }
    return found;
}

bool Regex::contains(std::string_view text) const {
    return firstMatch(text).has_value();
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view text) const {
    auto s = open(*compiled_->pattern, text, timeLimit_);
    UErrorCode status = U_ZERO_ERROR;
    const bool found = s.matcher->find(status);
    if (U_FAILURE(status)) {
        fail(status);
    }
    if (!found) {
        return std::nullopt;
    }
    return current(*s.matcher);
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text) const {
    auto s = open(*compiled_->pattern, text, timeLimit_);
    std::vector<RegexMatch> out;
    // Each find continues where the last match ended, and ICU steps forward after an empty match,
    // so the loop ends. "a*" on "baa" gives an empty match at 0, then bytes 1 to 3, then an empty
    // match at 3. The time limit applies to each find separately.
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        const bool found = s.matcher->find(status);
        if (U_FAILURE(status)) {
            fail(status);
        }
        if (!found) {
            break;
        }
        out.push_back(current(*s.matcher));
    }
    return out;
}

// The replacement follows ICU's syntax: "$1" inserts a group and a backslash makes the next
// character literal. "(a)(b)" with "$2$1" turns "abab" into "baba". A literal dollar sign must
// therefore be escaped, and naming a group the pattern lacks throws.
std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
    auto s = open(*compiled_->pattern, text, timeLimit_);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result =
        s.matcher->replaceAll(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                  replacement.data(), static_cast<int32_t>(replacement.size()))),
                              status);
    if (U_FAILURE(status)) {
        fail(status);
    }
    std::string out;
    result.toUTF8String(out);
    return out;
}

}  // namespace dorediz::text
