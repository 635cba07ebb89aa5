/*
 * Reads free text as a web address in one pass: tidy the text, complete it, parse it, then check
 * scheme and host. Each refusal ends in the same empty result, so a caller can't tell the reasons
 * apart.
 */
#include "DoredizAgent/Website/WebsiteAddress.h"

#include <string>

namespace dorediz::agent {

std::optional<QUrl> websiteAddress(std::string_view text) {
    const QString trimmed =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    QString address = trimmed;
    if (address.size() >= 2 && address.startsWith(u'<') && address.endsWith(u'>')) {
        address = address.mid(1, address.size() - 2);
    }
    if (!address.contains(QStringLiteral("://"))) {
        address.prepend(QStringLiteral("https://"));
    }
    // Strict parsing refuses malformed text that Qt's default tolerant mode would try to repair.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    const QString host = url.host();
    if ((scheme != u"http" && scheme != u"https") || host.isEmpty() ||
        (!host.contains(u'.') && host != u"localhost")) {
        return std::nullopt;
    }
    return url;
}

}  // namespace dorediz::agent
