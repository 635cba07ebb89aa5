#include "DoredizAgent/Presentation/OOXMLValues.h"

#include <charconv>
#include <cmath>

#include "DoredizAgent/Text/Numbers.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::agent::OOXML {
namespace {

// from_chars takes no "+": drop one, but never in front of a second sign.
std::optional<std::string_view> withoutPlus(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

bool isLineSpace(char32_t cp) {
    return text::isWhitespace(cp) || (cp >= 0x1C && cp <= 0x1F);
}

}  // namespace

std::optional<std::int64_t> parseInteger(std::string_view text) {
    const auto digits = withoutPlus(text);
    if (!digits) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
    if (ec != std::errc() || end != digits->data() + digits->size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseNumber(std::string_view text) {
    const auto digits = withoutPlus(text);
    if (!digits) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
    // Out of range still reads as the overflowed value, as a strict text-to-double does.
    if ((ec != std::errc() && ec != std::errc::result_out_of_range) ||
        end != digits->data() + digits->size()) {
        return std::nullopt;
    }
    if (ec == std::errc::result_out_of_range) {
        value = std::strtod(std::string(*digits).c_str(), nullptr);
    }
    return value;
}

std::optional<std::int64_t> roundedInteger(double value) {
    return text::checkedInt64(std::round(value));
}

std::string_view trimmedLine(std::string_view text) {
    std::size_t start = text.size();
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t before = i;
        const auto cp = text::nextCodePoint(text, i);
        if (!cp || !isLineSpace(*cp)) {
            start = before;
            break;
        }
    }
    std::size_t end = start;
    for (std::size_t i = start; i < text.size();) {
        const auto cp = text::nextCodePoint(text, i);
        if (!cp || !isLineSpace(*cp)) {
            end = i;
        }
    }
    return text.substr(start, end - start);
}

std::string_view trimmedSpaces(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool isPictureFileName(std::string_view description) {
    const std::string_view text = trimmedLine(description);
    std::size_t at = 0;
    std::size_t end = text.size();
    while (at < text.size()) {
        const std::size_t before = at;
        const auto cp = text::nextCodePoint(text, at);
        if (!cp || text::isNewline(*cp)) {
            end = before;
            break;
        }
    }
    const std::string lower = text::lowercased(trimmedLine(text.substr(0, end)));
    return lower.ends_with(".png") || lower.ends_with(".jpg") || lower.ends_with(".jpeg");
}

std::string extension(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = file.rfind('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    return text::lowercased(file.substr(dot + 1));
}

}  // namespace dorediz::agent::OOXML
