#include "dorediz/Account/DoredizBackend.h"

#include <QHostAddress>
#include <QUrlQuery>

#include <cstdlib>
#include <string>
#include <system_error>

#include "DoredizAgent/Text/JSONValue.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Folders.h"
#include "platform/system/Log.h"

namespace dorediz::account {

namespace {

// A settings file larger than this is not a settings file.
constexpr std::size_t maxSettingsBytes = 64 * 1024;

bool isLoopback(const QString& host) {
    QHostAddress address;
    if (address.setAddress(host)) {
        return address.isLoopback();
    }
    return host.compare("localhost", Qt::CaseInsensitive) == 0;
}

// An origin the app may send tokens to: https, or http where nothing can listen in between;
// no path, query, fragment or user.
std::optional<QUrl> origin(const agent::JSONValue& table, const char* key, std::string& error) {
    const std::string* text = table.stringMember(key);
    if (!text) {
        error = std::string("\"") + key + "\" is missing";
        return std::nullopt;
    }
    QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == "https" || (scheme == "http" && isLoopback(url.host()));
    if (!url.isValid() || url.host().isEmpty() || !secure || !url.userInfo().isEmpty() ||
        url.hasQuery() || url.hasFragment() || (!url.path().isEmpty() && url.path() != "/")) {
        error = std::string("\"") + key +
                "\" is not an https origin (plain http only to this machine, no path)";
        return std::nullopt;
    }
    url.setPath(QString());
    return url;
}

QUrl joined(const QUrl& base, std::string_view path) {
    if (base.isEmpty()) {
        return {};
    }
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    QString text = base.toString(QUrl::FullyEncoded);
    while (text.endsWith('/')) {
        text.chop(1);
    }
    return QUrl(text + '/' + QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())),
                QUrl::StrictMode);
}

// Why a settings file did not read, after its path.
std::string unreadable(const std::error_code& code) {
    if (code == std::errc::no_such_file_or_directory) {
        return "does not exist";
    }
    if (code == std::errc::invalid_argument) {
        return "is not a regular file";
    }
    if (code == std::errc::file_too_large) {
        return "is too large (more than " + std::to_string(maxSettingsBytes / 1024) + " KiB)";
    }
    return "cannot be read (" + code.message() + ")";
}

}  // namespace

std::filesystem::path DoredizBackend::settingsPath() {
    const char* named = std::getenv("DOREDIZ_BACKEND");
    if (named && *named) {
        return std::filesystem::absolute(named);
    }
    return platform::Folders::resources() / "backend.json";
}

const DoredizBackend& DoredizBackend::shared() {
    static const DoredizBackend table = [] {
        std::string error;
        std::optional<DoredizBackend> loaded = load(settingsPath(), &error);
        if (loaded) {
            return std::move(*loaded);
        }
        platform::Log("com.revudizer.dorediz", "account")
            .fault("Backend settings unusable: {}", error);
        DoredizBackend empty;
        empty.loadError_ = error;
        return empty;
    }();
    return table;
}

std::optional<DoredizBackend> DoredizBackend::load(const std::filesystem::path& file,
                                                   std::string* error) {
    // Never blocks or reads without bound: a FIFO, a device or a folder named in its place is
    // refused before a byte is read.
    std::error_code code;
    const std::optional<std::string> text =
        platform::AtomicFile::read(file, maxSettingsBytes, &code);
    if (!text) {
        if (error) {
            *error = file.string() + " " + unreadable(code);
        }
        return std::nullopt;
    }
    std::string why;
    auto table = parse(*text, &why);
    if (!table && error) {
        *error = file.string() + ": " + why;
    }
    return table;
}

std::optional<DoredizBackend> DoredizBackend::parse(std::string_view json, std::string* error) {
    std::string why;
    auto fail = [&](std::string message) -> std::optional<DoredizBackend> {
        if (error) {
            *error = std::move(message);
        }
        return std::nullopt;
    };
    const auto table = agent::JSONValue::tryParse(json);
    if (!table || !table->object()) {
        return fail("not a JSON object");
    }
    DoredizBackend backend;
    struct Field {
        const char* key;
        QUrl* slot;
    };
    QUrl productSite;
    const Field fields[] = {
        {"signInOrigin", &backend.signInOrigin_},
        {"agentTurnURL", &backend.agentTurnURL_},
        {"productSite", &productSite},
        {"mcpOrigin", &backend.mcpOrigin_},
        {"assistantWebApp", &backend.assistantWebApp_},
        {"grokWebApp", &backend.grokWebApp_},
        {"analyticsHost", &backend.analyticsHost_},
        {"identityToolkitOrigin", &backend.identityToolkitOrigin_},
        {"secureTokenOrigin", &backend.secureTokenOrigin_},
    };
    for (const Field& field : fields) {
        auto url = origin(*table, field.key, why);
        if (!url) {
            return fail(why);
        }
        *field.slot = std::move(*url);
    }
    backend.connectPageURL_ = joined(productSite, "connect");
    backend.termsPageURL_ = joined(productSite, "terms");
    backend.privacyPageURL_ = joined(productSite, "privacy");
    if (const std::string* page = table->stringMember("bookingPage")) {
        QUrl url(QString::fromStdString(*page), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().toLower() != "https" || url.host().isEmpty() ||
            !url.userInfo().isEmpty()) {
            return fail("\"bookingPage\" is not an https page");
        }
        backend.bookingPage_ = std::move(url);
    }
    if (const std::string* feed = table->stringMember("updateFeed")) {
        QUrl url(QString::fromStdString(*feed), QUrl::StrictMode);
        const bool loopback = url.host() == "127.0.0.1" || url.host() == "localhost";
        if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
            !(url.scheme().toLower() == "https" || (url.scheme().toLower() == "http" && loopback))) {
            return fail("\"updateFeed\" is not an https address");
        }
        backend.updateFeed_ = std::move(url);
    }
    const std::string* key = table->stringMember("identityAPIKey");
    if (!key || key->empty()) {
        return fail("\"identityAPIKey\" is missing");
    }
    backend.identityAPIKey_ = *key;
    return backend;
}

bool DoredizBackend::agentOnThisComputer() const {
    return agentTurnURL_.isValid() && isLoopback(agentTurnURL_.host());
}

bool DoredizBackend::speechOnThisComputer() const {
    return signInOrigin_.isValid() && isLoopback(signInOrigin_.host());
}

QUrl DoredizBackend::mcpServerURL() const {
    return joined(mcpOrigin_, "mcp");
}

QUrl DoredizBackend::claudeConnectURL() const {
    QUrl url = joined(assistantWebApp_, "customize/connectors");
    if (url.isEmpty()) {
        return url;
    }
    QUrlQuery query;
    query.addQueryItem("modal", "add-custom-connector");
    query.addQueryItem("connectorName", "dorediz");
    query.addQueryItem("connectorUrl", QString::fromUtf8(QUrl::toPercentEncoding(
                                           mcpServerURL().toString(QUrl::FullyEncoded))));
    url.setQuery(query);
    return url;
}

std::string DoredizBackend::redacted(std::string text) const {
    if (identityAPIKey_.empty()) {
        return text;
    }
    for (std::size_t at = text.find(identityAPIKey_); at != std::string::npos;
         at = text.find(identityAPIKey_, at + 5)) {
        text.replace(at, identityAPIKey_.size(), "<key>");
    }
    return text;
}

QUrl DoredizBackend::backendURL(std::string_view path) const {
    return joined(signInOrigin_, path);
}

QUrl DoredizBackend::identityToolkitURL(std::string_view path) const {
    QUrl url = joined(identityToolkitOrigin_, path);
    if (!url.isEmpty()) {
        QUrlQuery query;
        query.addQueryItem("key", QString::fromUtf8(QUrl::toPercentEncoding(
                                      QString::fromStdString(identityAPIKey_))));
        url.setQuery(query);
    }
    return url;
}

QUrl DoredizBackend::secureTokenURL(std::string_view path) const {
    QUrl url = joined(secureTokenOrigin_, path);
    if (!url.isEmpty()) {
        QUrlQuery query;
        query.addQueryItem("key", QString::fromUtf8(QUrl::toPercentEncoding(
                                      QString::fromStdString(identityAPIKey_))));
        url.setQuery(query);
    }
    return url;
}

}  // namespace dorediz::account
