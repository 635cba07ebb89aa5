#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// A tool call's arguments as every handler reads them: only a JSON object has arguments (null,
// a text or an array has none), and a value of another JSON type than asked for is absent.
class ToolArguments {
  public:
    // A count, page or version that is no whole number in the signed 64-bit range (not
    // finite, or too large either way). Its message is the error text the model reads.
    class NotWhole : public std::runtime_error {
      public:
        explicit NotWhole(std::string_view key);
    };

    explicit ToolArguments(const JSONValue& arguments) : object_(arguments.object()) {}

    bool isObject() const { return object_ != nullptr; }
    const JSONValue* value(std::string_view key) const;
    // The text, unchanged (never trimmed here).
    const std::string* text(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    const JSONValue::Array* array(std::string_view key) const;
    // A number cut toward zero (2.9 is 2, -1.5 is -1); none when absent or not a number.
    // Throws NotWhole for a number that has no such value.
    std::optional<std::int64_t> whole(std::string_view key) const;

  private:
    const JSONValue::Object* object_;
};

}  // namespace dorediz::agent
