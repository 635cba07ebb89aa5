#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "DoredizAgent/Text/JSONValue.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// One cue's stored record, the content of its "cue.json": everything the system knows about
// a cue besides its HTML and data. A plain value; the workspace reads and writes the file.
struct CueRecord {
    using Date = platform::Clock::WallTime;

    std::string id;  // also the name of the cue's folder; passes isValidID
    std::string name;
    std::string summary;
    std::int64_t x = 0;  // top-left corner on the 1920 × 1080 canvas
    std::int64_t y = 0;
    bool visible = false;
    std::optional<std::string> source;
    std::optional<std::string> liveTask;
    std::optional<double> scale;        // absent means 1
    std::optional<std::int64_t> width;  // last measured size; absent until measured
    std::optional<std::int64_t> height;
    Date createdAt{};
    Date updatedAt{};

    CueRecord() = default;
    // Every caller passes all ten; scale and the measured size start absent.
    CueRecord(std::string id, std::string name, std::string summary, std::int64_t x, std::int64_t y,
              bool visible, std::optional<std::string> source, std::optional<std::string> liveTask,
              Date createdAt, Date updatedAt);

    // A live task that is present and not empty.
    bool isLive() const { return liveTask && !liveTask->empty(); }

    // 1 to 48 characters, each an ASCII lower-case letter, digit or "-", not starting with "-".
    static bool isValidID(std::string_view id);
    static constexpr std::size_t maxIDLength = 48;
    // The character rule alone, for callers that check the length themselves.
    static bool isValidIDCharacter(char32_t c);

    // The record as a JSON object: optional fields only when present, dates as internet
    // date-time text ("2026-03-01T09:30:00Z").
    JSONValue json() const;
    // Strict reading: every required key present with the right type (x and y whole
    // numbers), optional keys absent, null or of the right type; unknown keys ignored.
    // Nothing for anything else: no partial record. A date the clock cannot hold (the year
    // 1000, 2300) reads as the clock's first or last second rather than losing the record.
    static std::optional<CueRecord> fromJSON(const JSONValue& value);

    friend bool operator==(const CueRecord&, const CueRecord&) = default;
};

}  // namespace dorediz::agent
