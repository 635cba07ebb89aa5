/*
 * Holds the process-wide host settings and decides whether a URL points at one of them. A mutex
 * guards the one shared instance, which is read and replaced as a whole. The URL check works on
 * the object it is called on, so a copy keeps judging by its own values.
 */
#include "DoredizAgent/Google/GoogleHosts.h"

#include <mutex>

namespace dorediz::agent {

namespace {

std::mutex& settingsMutex() {
    static std::mutex mutex;
    return mutex;
}

GoogleHosts& settings() {
    static GoogleHosts hosts;
    return hosts;
}

bool sameOrigin(const QUrl& url, const std::string& origin) {
    const QUrl base(QString::fromStdString(origin), QUrl::StrictMode);
    return base.isValid() && base.scheme().compare("https", Qt::CaseInsensitive) == 0 &&
           base.host().compare(url.host(), Qt::CaseInsensitive) == 0 &&
           base.port(443) == url.port(443);
}

}  // namespace

bool GoogleHosts::isGoogle(const QUrl& url) const {
    if (!url.isValid() || url.scheme().compare("https", Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return false;
    }
    for (const std::string* origin : {&drive, &calendar, &slides, &sheets}) {
        if (sameOrigin(url, *origin)) {
            return true;
        }
    }
    // API origins are compared with their own port, while web hosts match on port 443 only.
    for (const std::string* host : {&docsWeb, &driveWeb}) {
        if (url.port(443) == 443 &&
            url.host().compare(QString::fromStdString(*host), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

GoogleHosts GoogleHosts::current() {
    // The copy is made under the lock, so a later setCurrent() does not alter it.
    std::lock_guard lock(settingsMutex());
    return settings();
}

void GoogleHosts::setCurrent(GoogleHosts hosts) {
    std::lock_guard lock(settingsMutex());
    settings() = std::move(hosts);
}

}  // namespace dorediz::agent
