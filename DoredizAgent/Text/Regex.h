#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::text {

// A bad pattern (programming error for constants, a clear error for patterns from outside).
class RegexSyntaxError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// A match ran past its time limit: treat the input as hostile and fail the check.
class RegexTimeLimitError : public std::runtime_error {
  public:
    RegexTimeLimitError() : std::runtime_error("regular expression time limit exceeded") {}
};

// One match. Offsets are byte offsets into the searched UTF-8 text.
struct RegexMatch {
    struct Group {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool matched = false;
    };
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<Group> groups;  // capture groups 1…n

    std::string_view in(std::string_view text) const { return text.substr(begin, end - begin); }
    std::optional<std::string_view> group(std::string_view text, std::size_t n) const;
};

// An ICU regular expression (ICU syntax: \b, \p{L}, (?i) and friends). Compiled once, safe to
// share between threads; every match runs under a time limit so that outside input cannot
// stall the caller with catastrophic backtracking. Never use std::regex on outside input.
class Regex {
  public:
    enum Flag : unsigned {
        none = 0,
        caseInsensitive = 1u << 0,
        multiline = 1u << 1,  // ^ and $ at line breaks
        dotAll = 1u << 2,     // . matches line breaks
    };
    // ICU time limit units: steps of the match engine, roughly milliseconds.
    static constexpr std::int32_t defaultTimeLimit = 1000;

    // Throws RegexSyntaxError.
    explicit Regex(std::string_view pattern, unsigned flags = none,
                   std::int32_t timeLimit = defaultTimeLimit);

    // Each of these throws RegexTimeLimitError when the limit is hit.
    bool matchesWhole(std::string_view text) const;
    bool contains(std::string_view text) const;
    std::optional<RegexMatch> firstMatch(std::string_view text) const;
    std::vector<RegexMatch> allMatches(std::string_view text) const;
    // ICU replacement syntax: $1 for a group, \$ for a dollar.
    std::string replaceAll(std::string_view text, std::string_view replacement) const;

    const std::string& pattern() const { return source_; }

  private:
    std::string source_;
    std::int32_t timeLimit_;
    struct Compiled;
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace dorediz::text
