#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dorediz::Telemetry {

// One property value. There is no null: an absent fact leaves its key out.
using Value = std::variant<std::string, std::int64_t, double, bool, std::vector<std::string>,
                           std::map<std::string, std::int64_t>>;

// An event's properties in the order they were added; adding a key again replaces its value in
// place. Numbers that are not finite are sent as 0 (and logged once per process).
class Properties {
  public:
    using Entry = std::pair<std::string, Value>;

    Properties() = default;

    void add(std::string key, std::string value) { put(std::move(key), Value(std::move(value))); }
    void add(std::string key, std::string_view value) { add(std::move(key), std::string(value)); }
    void add(std::string key, const char* value) { add(std::move(key), std::string(value)); }
    void add(std::string key, bool value) { put(std::move(key), Value(value)); }
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    void add(std::string key, T value) {
        put(std::move(key), Value(static_cast<std::int64_t>(value)));
    }
    void add(std::string key, double value);
    void add(std::string key, std::vector<std::string> value) { put(std::move(key), Value(std::move(value))); }
    void add(std::string key, std::map<std::string, std::int64_t> value) {
        put(std::move(key), Value(std::move(value)));
    }
    // Rule for optional facts: the key only when the value is there.
    template <typename T>
    void addIf(std::string key, const std::optional<T>& value) {
        if (value) {
            add(std::move(key), *value);
        }
    }

    const Value* find(std::string_view key) const;
    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

    // The properties as one JSON object, keys in order: what the analytics client is handed.
    nlohmann::ordered_json json() const;
    // The same object where key order does not matter (the analytics client's own form).
    nlohmann::json plainJson() const;
    // The JSON text; ill-formed UTF-8 in a value is written as U+FFFD.
    std::string dump() const;
    // A JSON object of the value kinds back; null members are left out and any other shape
    // (nested objects, mixed lists) is kept as its JSON text.
    static Properties fromJson(const nlohmann::json& object);

    friend bool operator==(const Properties&, const Properties&) = default;

  private:
    void put(std::string key, Value value);
    std::vector<Entry> entries_;
};

// --- Value rules shared by every event.

// The first `count` user-perceived characters (extended grapheme clusters) of `text`, never
// cut inside one; ill-formed UTF-8 is repaired with U+FFFD first.
std::string firstCharacters(std::string_view text, std::size_t count);

// Rounded to `decimals` places, halves away from zero, as the number is written in decimal
// (12.35 gives 12.4 even though its binary value lies just below).
double rounded(double value, int decimals);
// Whole units, rounded halves away from zero; and truncated. Both clamp to the 64-bit range.
std::int64_t wholeRounded(double value);
std::int64_t wholeTruncated(double value);

// A finite `value`, or 0 with one log line per process for the first value that was not.
double finiteOrZero(double value);

}  // namespace dorediz::Telemetry
