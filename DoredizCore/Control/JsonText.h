#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorediz::core {

// Our own JSON text form, so that documents other processes read have one exact shape:
// keys sorted by their bytes (nlohmann's std::map order), numbers in the shortest form that
// reads back exactly (integral doubles without a fraction), non-ASCII text as UTF-8 with
// invalid sequences replaced by U+FFFD, and non-finite numbers as null.
//
// Pretty form: two spaces per level, "key" : value, one member or element per line, empty
// containers as [] and {}, no final newline.
std::string prettyJson(const nlohmann::json& value);
// Compact form: no white space at all.
std::string compactJson(const nlohmann::json& value);
// Appends one string literal in that form (quotes and escapes included).
void writeJsonString(std::string& out, std::string_view text);

// Strict parse of a whole document whose top level must be an object; no value otherwise.
std::optional<nlohmann::json> parseJsonObject(std::string_view bytes);

// Lenient field access: a missing member or one of another JSON type gives no value.
namespace json_field {

const nlohmann::json* object(const nlohmann::json& parent, const char* key);
const nlohmann::json* array(const nlohmann::json& parent, const char* key);
std::optional<std::string> text(const nlohmann::json& parent, const char* key);
std::optional<bool> boolean(const nlohmann::json& parent, const char* key);
std::optional<double> number(const nlohmann::json& parent, const char* key);
// A number's integer value: fractions are cut towards zero and values beyond the range are
// saturated.
std::optional<std::int64_t> integer(const nlohmann::json& parent, const char* key);
// A number whose integer value fits a 32-bit signed integer.
std::optional<std::int32_t> integer32(const nlohmann::json& parent, const char* key);

// A text member read through `fromRaw` (one of an enumeration's words); no value for a
// missing member, another type or a word `fromRaw` does not know.
template <typename FromRaw>
auto word(const nlohmann::json& parent, const char* key, FromRaw fromRaw)
    -> decltype(fromRaw(std::string_view())) {
    const auto raw = text(parent, key);
    return raw ? fromRaw(*raw) : decltype(fromRaw(std::string_view()))();
}

// Sets the member only when the value is present: optional members are left out, never null.
template <typename T>
void putIfPresent(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (value) {
        object[key] = *value;
    }
}

}  // namespace json_field

}  // namespace dorediz::core
