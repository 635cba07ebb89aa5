#pragma once

#include <QUrl>

#include <optional>
#include <string_view>

namespace dorediz::agent {

// The http or https address the model meant by `text` ("example.com", "<https://a.b/c>"), or
// none: trimmed, angle brackets dropped, "https://" put in front when no scheme is written,
// parsed strictly; the host must hold a "." or be "localhost".
std::optional<QUrl> websiteAddress(std::string_view text);

}  // namespace dorediz::agent
