/*
 * Reduces an address to a bare https origin and points the calendar, Drive, Slides and Sheets
 * hosts at it; an origin from the environment passes the same check.
 */
#include "dorediz/Program/GoogleOrigin.h"

#include <QString>
#include <QUrl>

#include <cstdlib>

#include "DoredizAgent/Google/GoogleHosts.h"

namespace dorediz::program {

std::optional<std::string> GoogleOrigin::parse(std::string_view text) {
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != "https" || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        !(url.path().isEmpty() || url.path() == "/") || url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    QString origin = "https://" + url.host(QUrl::FullyEncoded);
    if (url.port() != -1) {
        origin += ':' + QString::number(url.port());
    }
    return origin.toStdString();
}

bool GoogleOrigin::use(std::string_view origin) {
    const std::optional<std::string> parsed = parse(origin);
    if (!parsed) {
        return false;
    }
    // Starts from the current hosts, so one not assigned here keeps its value.
    agent::GoogleHosts hosts = agent::GoogleHosts::current();
    hosts.calendar = hosts.drive = hosts.slides = hosts.sheets = *parsed;
    agent::GoogleHosts::setCurrent(hosts);
    return true;
}

bool GoogleOrigin::useFromEnvironment() {
    const char* set = std::getenv(environmentName);
    return set == nullptr || *set == '\0' || use(set);
}

}  // namespace dorediz::program
