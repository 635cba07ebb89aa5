#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::text {

// Unicode text operations on UTF-8, backed by ICU. "Characters" are extended grapheme
// clusters: what a reader counts as one letter ("é" written as e + combining accent, a flag,
// a family emoji are one each). Ill-formed input is read as if repaired with U+FFFD.

std::size_t characterCount(std::string_view text);

// The text split into its characters, in order (views into `text`).
std::vector<std::string_view> characters(std::string_view text);

// The first `count` characters of `text` (all of it when shorter).
std::string_view prefixCharacters(std::string_view text, std::size_t count);

// General category tests on one code point: letters are L*, numbers N*.
bool isLetter(char32_t cp);
bool isNumber(char32_t cp);
// The White_Space property (spaces, tabs, line breaks, NBSP, U+2028…).
bool isWhitespace(char32_t cp);
bool isNewline(char32_t cp);

// Case mapping with the root locale (full mappings: "ß" upper-cases to "SS").
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// Full case folding, for comparing without case.
std::string caseFolded(std::string_view text);

// Compatibility composition (NFKC) and canonical composition (NFC).
std::string nfkc(std::string_view text);
std::string nfc(std::string_view text);

// Without leading and trailing white space and line breaks.
std::string_view trimmed(std::string_view text);
// Without trailing white space and line breaks; leading white space stays.
std::string_view trimmedEnd(std::string_view text);
// The first non-empty piece of an e-mail address split at "@" (the name a person goes by when
// nothing better is known); empty when there is none.
std::string_view emailName(std::string_view email);

}  // namespace dorediz::text
