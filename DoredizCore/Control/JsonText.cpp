/*
 * Writes JSON values as text through one recursive function that serves both the pretty and the
 * compact form, and reads documents back through typed field lookups. The indent value alone
 * selects the form: a negative one turns off line breaks and spaces. The lookups share one member
 * search and differ in the type they accept, so callers can treat a missing member and a mistyped
 * one alike.
 */
#include "DoredizCore/Control/JsonText.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "platform/system/JsonString.h"

namespace dorediz::core {

namespace {

using Json = nlohmann::json;

// Used for keys and values alike, so both get the same escaping and the same repair of invalid
// UTF-8.
void writeStringLiteral(std::string& out, std::string_view text) {
    platform::appendJsonString(out, text, {.replaceInvalidUtf8 = true});
}

void writeNumber(std::string& out, double value) {
    // JSON has no notation for infinity or NaN; writing one out would make the whole document
    // unreadable to a strict parser.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // fmt's shortest round-trip form; integral values come out without a fraction.
    out += fmt::format("{}", value);
}

// Starts a line at the given level: indent 2 and depth 3 give a line break and six spaces. With a
// negative indent it adds nothing, which lets the callers skip the distinction.
void newline(std::string& out, int indent, int depth) {
    if (indent < 0) {
        return;
    }
    out += '\n';
    out.append(static_cast<std::size_t>(indent * depth), ' ');
}

// `depth` is the level of the line the value starts on. Children go one level deeper and the
// closing bracket returns to `depth`, so {"a":[1]} in pretty form puts "a" after two spaces, 1
// after four, and the ] after two.
void writeValue(std::string& out, const Json& value, int indent, int depth) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            break;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        // Integers keep their own 64-bit branches: passing them through double would lose digits
        // above 2^53.
        case Json::value_t::number_integer:
            out += fmt::format("{}", value.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            out += fmt::format("{}", value.get<std::uint64_t>());
            break;
        case Json::value_t::number_float:
            writeNumber(out, value.get<double>());
            break;
        case Json::value_t::string:
            writeStringLiteral(out, value.get_ref<const std::string&>());
            break;
        case Json::value_t::binary:
            out += "null";
            break;
        case Json::value_t::array: {
            // Handled apart because the general path would put a line break between the brackets.
            if (value.empty()) {
                out += "[]";
                break;
            }
            out += '[';
            bool first = true;
            for (const Json& element : value) {
                if (!first) {
                    out += ',';
                }
                first = false;
                newline(out, indent, depth + 1);
                writeValue(out, element, indent, depth + 1);
            }
            newline(out, indent, depth);
            out += ']';
            break;
        }
        case Json::value_t::object: {
            if (value.empty()) {
                out += "{}";
                break;
            }
            out += '{';
            bool first = true;
            // nlohmann's object is a std::map: its iteration order is byte order of the keys.
            for (auto member = value.begin(); member != value.end(); ++member) {
                if (!first) {
                    out += ',';
                }
                first = false;
                newline(out, indent, depth + 1);
                writeStringLiteral(out, member.key());
                out += indent < 0 ? ":" : " : ";
                writeValue(out, member.value(), indent, depth + 1);
            }
            newline(out, indent, depth);
            out += '}';
            break;
        }
    }
}

}  // namespace

void writeJsonString(std::string& out, std::string_view text) {
    writeStringLiteral(out, text);
}

std::string prettyJson(const nlohmann::json& value) {
    std::string out;
    writeValue(out, value, 2, 0);
    return out;
}

std::string compactJson(const nlohmann::json& value) {
    std::string out;
    writeValue(out, value, -1, 0);
    return out;
}

std::optional<nlohmann::json> parseJsonObject(std::string_view bytes) {
    // With exceptions off, a syntax error yields a discarded value. That is not an object either,
    // so the one test below covers malformed text and a wrong top level.
    Json parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

namespace json_field {

namespace {

// The result points into `parent` and is valid only as long as that value lives and the member is
// not removed.
const Json* member(const Json& parent, const char* key) {
    if (!parent.is_object()) {
        return nullptr;
    }
    const auto found = parent.find(key);
    return found == parent.end() ? nullptr : &*found;
}

}  // namespace

const Json* object(const Json& parent, const char* key) {
    const Json* value = member(parent, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

const Json* array(const Json& parent, const char* key) {
    const Json* value = member(parent, key);
    return value != nullptr && value->is_array() ? value : nullptr;
}

std::optional<std::string> text(const Json& parent, const char* key) {
    const Json* value = member(parent, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

std::optional<bool> boolean(const Json& parent, const char* key) {
    const Json* value = member(parent, key);
    if (value == nullptr || !value->is_boolean()) {
        return std::nullopt;
    }
    return value->get<bool>();
}

// Accepts integers as well as fractions; an integer beyond 2^53 may be rounded to the nearest
// double.
std::optional<double> number(const Json& parent, const char* key) {
    const Json* value = member(parent, key);
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    return value->get<double>();
}

std::optional<std::int64_t> integer(const Json& parent, const char* key) {
    const Json* value = member(parent, key);
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    // Must come before the next test, because is_number_integer() is also true for unsigned
    // values. 18446744073709551615 ends as 9223372036854775807 here; a plain conversion would turn
    // it into -1.
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        return unsignedValue > static_cast<std::uint64_t>(most)
                   ? most
                   : static_cast<std::int64_t>(unsignedValue);
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    // -2.7 becomes -2. The range is checked before the cast, since converting an out-of-range
    // double to an integer is undefined.
    const double real = std::trunc(value->get<double>());
    // The bound is 2^63, one above the largest value, because double cannot hold 2^63 - 1 exactly;
    // hence >= here. The lower bound -2^63 is itself a valid result, hence the strict < below.
    if (real >= 9223372036854775808.0) {
        return most;
    }
    if (real < -9223372036854775808.0) {
        return least;
    }
    return static_cast<std::int64_t>(real);
}

// Unlike the 64-bit form, this does not saturate to its own range: 2147483648 gives no value,
// while 2147483647.9 is cut first and passes.
std::optional<std::int32_t> integer32(const Json& parent, const char* key) {
    const auto value = integer(parent, key);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

}  // namespace json_field

}  // namespace dorediz::core
