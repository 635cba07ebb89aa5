#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorediz::agent::OOXML {

// Small readers of attribute values and texts shared by the slide readers. Numbers are read
// without the process locale (the app's Qt object sets it from the environment).

// A whole decimal integer with an optional leading "+" or "-"; none when anything else is
// in the text or the value does not fit.
std::optional<std::int64_t> parseInteger(std::string_view text);
// A whole decimal floating-point number (exponents, "inf" and "nan" accepted) with an
// optional sign; leading or trailing spaces are refused.
std::optional<double> parseNumber(std::string_view text);
// Rounded to the nearest integer, halves away from zero; none when the result does not fit.
std::optional<std::int64_t> roundedInteger(double value);

// Without white space, line breaks and the separators U+001C to U+001F at both ends.
std::string_view trimmedLine(std::string_view text);
// Without spaces and tabs at both ends.
std::string_view trimmedSpaces(std::string_view text);

// Whether a picture description is only the file name a producer wrote ("image-1-1.png",
// "preencoded.png"): its first line, trimmed, ends in ".png", ".jpg" or ".jpeg".
bool isPictureFileName(std::string_view description);

// The lower-cased extension after the last "." of the last path piece; empty when none.
std::string extension(std::string_view path);

}  // namespace dorediz::agent::OOXML
