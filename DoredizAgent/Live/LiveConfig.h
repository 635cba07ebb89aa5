#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "DoredizAgent/Calls/CueShape.h"
#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// The live configuration the live service hands out once per call: every question the
// follower asks the model ("questions"), every probability threshold it acts on
// ("thresholds"), and counts and waits with defaults for what the document leaves out.
// A value type; `json` is the whole document as fetched.
struct LiveConfig {
    JSONValue json;

    // A configuration when `json` is an object whose "questions" and "thresholds" are objects.
    static std::optional<LiveConfig> fromJSON(const JSONValue& json);

    // The "questions" entry `name` when it is a string, else "". With `collects` ("questions",
    // "commitments" or "points"): the entry must be an object; its member for `collects`, else
    // its "points", when a string; else "".
    std::string question(std::string_view name,
                         std::optional<std::string_view> collects = std::nullopt) const;
    // The same with a collector's collects name.
    std::string question(std::string_view name, CueShape::Collects collects) const {
        return question(name, rawValue(collects));
    }
    // The "thresholds" entry `name` when it is a number, else 2, which no probability reaches.
    double threshold(std::string_view name) const;

    // Defaults when missing, of another type, or not a finite number.
    static constexpr double defaultReofferAfter = 60;
    static constexpr double defaultWriteWait = 2.5;
    double reofferAfter() const;  // seconds on the transcript clock
    double writeWait() const;     // seconds for one live write
    // The "speakers" text as written ("{user}" not yet replaced), "" when missing.
    std::string speakers() const;

    // Counts lose their fraction (toward zero) and then take their bound. A count that is not
    // a finite number inside the range of int reads as missing.
    static constexpr int defaultMemoryChunk = 12;      // at least 1
    static constexpr int defaultMemoryOverlap = 6;     // at least 0
    static constexpr int defaultMaxContextLines = 60;  // at least 1
    static constexpr int defaultWriterLines = 8;       // at least 0
    int memoryChunk() const;
    int memoryOverlap() const;
    int maxContextLines() const;
    int writerLines() const;

    // The top-level member `key` as such a count, or nothing.
    std::optional<int> count(std::string_view key) const;

    friend bool operator==(const LiveConfig&, const LiveConfig&) = default;
};

}  // namespace dorediz::agent
