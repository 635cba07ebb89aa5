/*
 * Reads the fetched configuration document on demand, keeping it whole and checking up front just
 * the two objects fromJSON requires. Lookups tolerate a missing or wrongly typed entry by giving a
 * fallback, so callers need no error handling: an empty text for questions, 2 for thresholds, a
 * default for waits and counts. The counts share one reading that drops fractions and rejects
 * values an int cannot hold, and then take their lower bound.
 */
#include "DoredizAgent/Live/LiveConfig.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dorediz::agent {

namespace {

// Missing, non-numeric, infinite and NaN values all read as nothing, which lets callers apply one
// default with value_or.
std::optional<double> finiteNumber(const JSONValue& json, std::string_view key) {
    const JSONValue* m = json.member(key);
    const auto n = m ? m->number() : std::nullopt;
    if (!n || !std::isfinite(*n)) {
        return std::nullopt;
    }
    return n;
}

}  // namespace

std::optional<LiveConfig> LiveConfig::fromJSON(const JSONValue& json) {
    const JSONValue* questions = json.object() ? json.member("questions") : nullptr;
    const JSONValue* thresholds = json.object() ? json.member("thresholds") : nullptr;
    if (!questions || !questions->object() || !thresholds || !thresholds->object()) {
        return std::nullopt;
    }
    return LiveConfig{json};
}

std::string LiveConfig::question(std::string_view name,
                                 std::optional<std::string_view> collects) const {
    const JSONValue* questions = json.member("questions");
    const JSONValue* entry = questions ? questions->member(name) : nullptr;
    if (!entry) {
        return {};
    }
    if (!collects) {
        const std::string* text = entry->string();
        return text ? *text : std::string();
    }
    if (!entry->object()) {
        return {};
    }
    // An entry with just "questions" and "points" members gives its "points" text for
    // "commitments".
    if (const std::string* text = entry->stringMember(*collects)) {
        return *text;
    }
    if (const std::string* text = entry->stringMember("points")) {
        return *text;
    }
    return {};
}

double LiveConfig::threshold(std::string_view name) const {
    const JSONValue* thresholds = json.member("thresholds");
    const JSONValue* entry = thresholds ? thresholds->member(name) : nullptr;
    const auto n = entry ? entry->number() : std::nullopt;
    return n ? *n : 2.0;
}

double LiveConfig::reofferAfter() const {
    return finiteNumber(json, "reofferAfter").value_or(defaultReofferAfter);
}

double LiveConfig::writeWait() const {
    return finiteNumber(json, "writeWait").value_or(defaultWriteWait);
}

std::string LiveConfig::speakers() const {
    const std::string* text = json.stringMember("speakers");
    return text ? *text : std::string();
}

std::optional<int> LiveConfig::count(std::string_view key) const {
    const auto n = finiteNumber(json, key);
    if (!n) {
        return std::nullopt;
    }
    const double whole = std::trunc(*n);
    // The range is tested while the value is still a double, because converting one outside int's
    // range is undefined. 12.9 passes as 12.
    if (whole < std::numeric_limits<int>::min() || whole > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(whole);
}

int LiveConfig::memoryChunk() const {
    // The default fills in first and the bound applies after, so a configured 0 becomes 1.
    return std::max(1, count("memoryChunk").value_or(defaultMemoryChunk));
}

int LiveConfig::memoryOverlap() const {
    return std::max(0, count("memoryOverlap").value_or(defaultMemoryOverlap));
}

int LiveConfig::maxContextLines() const {
    return std::max(1, count("maxContextLines").value_or(defaultMaxContextLines));
}

int LiveConfig::writerLines() const {
    return std::max(0, count("writerLines").value_or(defaultWriterLines));
}

}  // namespace dorediz::agent
