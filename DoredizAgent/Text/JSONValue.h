#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace dorediz::agent {

// A reader error: empty input, bad syntax, trailing garbage, ill-formed UTF-8, a number too
// large for a double, or nesting deeper than JSONValue::maxDepth.
class JSONParseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The agent's one dynamic JSON value: immutable in spirit, freely copied, no shared state.
// Every number is a double; printing sorts keys, leaves "/" alone and writes integral values
// below 10^15 as plain digits.
class JSONValue {
  public:
    // Case order matters: it is the hash discriminator order's counterpart for printing.
    enum class Kind { boolean, number, string, array, object, null };
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;  // keys in byte order

    // Nesting allowed when reading outside text; deeper documents fail to read.
    static constexpr std::size_t maxDepth = 512;

    JSONValue() noexcept : value_(nullptr) {}
    JSONValue(std::nullptr_t) noexcept : value_(nullptr) {}
    JSONValue(bool b) noexcept : value_(b) {}
    template <typename T,
              std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, int> = 0>
    JSONValue(T n) noexcept : value_(static_cast<double>(n)) {}
    JSONValue(const char* s) : value_(std::string(s)) {}
    JSONValue(std::string s) noexcept : value_(std::move(s)) {}
    JSONValue(std::string_view s) : value_(std::string(s)) {}
    JSONValue(Array a) noexcept : value_(std::move(a)) {}
    JSONValue(Object o) noexcept : value_(std::move(o)) {}
    // Out of line: inlined, g++ 12 warns of "maybe uninitialized" variant storage at every
    // caller that moves a freshly built value.
    JSONValue(const JSONValue&);
    JSONValue(JSONValue&&) noexcept;
    JSONValue& operator=(const JSONValue&);
    JSONValue& operator=(JSONValue&&) noexcept;
    ~JSONValue();

    // Reading: any JSON value at the top level. Throws JSONParseError.
    static JSONValue parse(std::string_view utf8);
    static std::optional<JSONValue> tryParse(std::string_view utf8) noexcept;

    // Printing; empty when the value holds a NaN or an infinity anywhere.
    std::string text(bool pretty = false) const;
    // Appends `utf8` (valid UTF-8) as a quoted JSON string: quote, backslash and control
    // characters escaped, and "/" too when asked.
    static void appendQuoted(std::string& out, std::string_view utf8, bool escapeSlash = false);
    // The same, but no value instead of empty text, for callers that must tell them apart.
    std::optional<std::string> print(bool pretty = false) const;

    // The platform JSON tree (nlohmann): integral doubles below 10^15 become integers.
    static JSONValue fromAny(const nlohmann::json& any);
    nlohmann::json anyValue() const;

    Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    bool isNull() const noexcept { return kind() == Kind::null; }

    // Accessors answer nothing when the case does not match.
    std::optional<bool> boolean() const noexcept;
    std::optional<double> number() const noexcept;
    // The number truncated toward zero; nothing when non-finite or outside int64.
    std::optional<std::int64_t> integer() const noexcept;
    // The number when it is whole and inside int64; nothing for 12.5 (strict record fields).
    std::optional<std::int64_t> wholeInteger() const noexcept;
    const std::string* string() const noexcept { return std::get_if<std::string>(&value_); }
    const Array* array() const noexcept { return std::get_if<Array>(&value_); }
    const Object* object() const noexcept { return std::get_if<Object>(&value_); }

    // Member of an object / element of an array, or nothing.
    const JSONValue* member(std::string_view key) const;
    const JSONValue* element(std::int64_t index) const;
    // Convenience: the member's string or number payload.
    const std::string* stringMember(std::string_view key) const;

    friend bool operator==(const JSONValue& a, const JSONValue& b) noexcept;
    std::size_t hash() const noexcept;

  private:
    std::variant<bool, double, std::string, Array, Object, std::nullptr_t> value_;
};

// Generic serialisation: the value as one nlohmann value, for records that embed it.
void to_json(nlohmann::json& out, const JSONValue& value);
void from_json(const nlohmann::json& in, JSONValue& value);

}  // namespace dorediz::agent

template <>
struct std::hash<dorediz::agent::JSONValue> {
    std::size_t operator()(const dorediz::agent::JSONValue& v) const noexcept { return v.hash(); }
};
