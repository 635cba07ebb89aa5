/*
 * Holds event properties as a list of key and value pairs in insertion order and turns them into
 * JSON and back. The add overloads end in put(), which replaces a repeated key where it stands;
 * fromJson() appends to the list directly. Both JSON forms come from one template, and dump()
 * writes the ordered one as text. The number helpers pass through finiteOrZero() first, then round
 * on decimal text or truncate, and clamp last when an integer is wanted.
 */
#include "dorediz/Telemetry/TelemetryProperties.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"
#include "platform/system/Log.h"

namespace dorediz::Telemetry {

namespace {

// Json is either the ordered or the plain nlohmann type; only the ordered one keeps the order of
// the entries.
template <typename Json>
Json toJson(const std::vector<Properties::Entry>& entries) {
    Json out = Json::object();
    for (const auto& [key, value] : entries) {
        // The alternative held decides the JSON type, so an int64 of 3 is written as 3 and a
        // double of 3 as 3.0.
        std::visit([&](const auto& v) { out[key] = v; }, value);
    }
    return out;
}

// Adds one unit in the last place of a decimal text of digits and at most one point.
void incrementDecimal(std::string& digits, std::size_t firstDigit) {
    // Carries from the right, stepping over the point: "9.9" turns into "0.0" here and leaves the
    // loop with the carry still open. firstDigit keeps the walk off a leading minus sign.
    for (std::size_t i = digits.size(); i-- > firstDigit;) {
        if (digits[i] == '.') {
            continue;
        }
        if (digits[i] != '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
    // Reached only when no digit could absorb the carry, so the new leading 1 goes after the sign:
    // "-0.0" becomes "-10.0".
    digits.insert(digits.begin() + static_cast<std::ptrdiff_t>(firstDigit), '1');
}

// Casting a double outside the integer's range is undefined, hence the checks before the cast. NaN
// would pass both comparisons, so callers must hand in a finite value.
std::int64_t clampToInt64(double value) {
    // 2^63 is exactly representable; anything at or past it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value <= -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

}  // namespace

void Properties::add(std::string key, double value) {
    put(std::move(key), Value(finiteOrZero(value)));
}

// A linear search keeps keys unique without disturbing their order.
void Properties::put(std::string key, Value value) {
    for (Entry& entry : entries_) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

// The pointer leads into the entry list, so a later add can invalidate it.
const Value* Properties::find(std::string_view key) const {
    for (const Entry& entry : entries_) {
        if (entry.first == key) {
            return &entry.second;
        }
    }
    return nullptr;
}

nlohmann::ordered_json Properties::json() const {
    return toJson<nlohmann::ordered_json>(entries_);
}

nlohmann::json Properties::plainJson() const {
    return toJson<nlohmann::json>(entries_);
}

std::string Properties::dump() const {
    // Indent -1 gives a single line. The default strict handler would throw on ill-formed UTF-8
    // instead of replacing it.
    return json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Properties Properties::fromJson(const nlohmann::json& object) {
    Properties out;
    if (!object.is_object()) {
        // A non-object, such as an array or null, gives empty properties rather than an error.
        return out;
    }
    // A JSON object's keys are distinct already, so entries go straight in.
    const auto push = [&](const std::string& key, Value value) {
        out.entries_.emplace_back(key, std::move(value));
    };
    for (const auto& [key, value] : object.items()) {
        if (value.is_null()) {
            continue;
        }
        if (value.is_string()) {
            push(key, value.get<std::string>());
        } else if (value.is_boolean()) {
            push(key, value.get<bool>());
        } else if (value.is_number_unsigned()) {
            // Past the signed range it would wrap to a negative count.
            push(key, static_cast<std::int64_t>(std::min<std::uint64_t>(
                          value.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max())));
        } else if (value.is_number_integer()) {
            // Only signed values get here: is_number_integer() is also true for unsigned ones,
            // which is why those are tested first.
            push(key, value.get<std::int64_t>());
        } else if (value.is_number()) {
            push(key, finiteOrZero(value.get<double>()));
        } else if (value.is_array() &&
                   std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_string(); })) {
            // An empty array passes the test too and becomes an empty list.
            push(key, value.get<std::vector<std::string>>());
        } else if (value.is_object() && std::all_of(value.begin(), value.end(), [](const auto& v) {
                       return v.is_number_integer();
                   })) {
            push(key, value.get<std::map<std::string, std::int64_t>>());
        } else {
            // A mixed list such as [1,"a"] ends here and is stored as a string holding that text.
            push(key, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
    }
    return out;
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    // Plain ASCII up to one byte past the cut breaks between every two bytes but CR LF, so
    // the common case needs no segmentation.
    if (count < text.size()) {
        // The extra byte shows what follows the cut: a line feed after a carriage return, or the
        // first byte of a combining mark, must send the text down the slow path.
        const std::string_view head = text.substr(0, count + 1);
        const bool ascii = std::all_of(head.begin(), head.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii && head.find("\r\n") == std::string_view::npos) {
            return std::string(text.substr(0, count));
        }
    }
    // Text no longer than count bytes also comes here, because it may still need repair.
    const std::string repaired = text::repairUtf8(text);
    return std::string(text::prefixCharacters(repaired, count));
}

double finiteOrZero(double value) {
    if (std::isfinite(value)) {
        return value;
    }
    static std::atomic<bool> logged{false};
    // The atomic exchange lets exactly one thread see false, so concurrent callers cannot log
    // twice.
    if (!logged.exchange(true)) {
        platform::Log("com.revudizer.dorediz", "telemetry")
            .error("a telemetry number was {}; sent as 0", value);
    }
    return 0;
}

double rounded(double value, int decimals) {
    value = finiteOrZero(value);
    // The shortest decimal text that reads back as `value`: the number as people write it.
    char buffer[400];
    // Fixed format keeps exponents out, which the digit handling below could not edit.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (written.ec != std::errc{}) {
        return value;
    }
    std::string text(buffer, written.ptr);
    const std::size_t point = text.find('.');
    const std::size_t keep = std::max(decimals, 0);
    if (point == std::string::npos || text.size() - point - 1 <= keep) {
        return value;
    }
    // Read before the resize drops it. For 12.35 at one place this is '5' and the kept text is
    // "12.3", which then becomes "12.4".
    const char next = text[point + 1 + keep];
    // With no places kept the point goes as well, so 2.5 leaves "2" and then becomes "3".
    text.resize(keep == 0 ? point : point + 1 + keep);
    if (next >= '5') {
        incrementDecimal(text, text[0] == '-' ? 1 : 0);
    }
    double out = 0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    // No "-0.0" on the wire.
    return out == 0 ? 0.0 : out;
}

std::int64_t wholeRounded(double value) {
    // 2.5 gives 3 and -2.5 gives -3; rounded() has already replaced non-finite input.
    return clampToInt64(rounded(value, 0));
}

std::int64_t wholeTruncated(double value) {
    // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2.
    return clampToInt64(std::trunc(finiteOrZero(value)));
}

}  // namespace dorediz::Telemetry
