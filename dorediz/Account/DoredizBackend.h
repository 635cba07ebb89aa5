#pragma once

#include <QUrl>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorediz::account {

// The one table of the maker's outside endpoints and the identity service's, read from a
// settings file: share/dorediz/backend.json, or the file DOREDIZ_BACKEND names. Every origin
// is https, or plain http to this machine; an origin has no path. The identity project's API
// key is a setting too, never a literal in code, and travels only in the "key" query item of
// the identity requests (so no URL carrying it is ever logged).
//
// File keys: "signInOrigin", "agentTurnURL", "productSite", "mcpOrigin", "assistantWebApp",
// "grokWebApp", "analyticsHost", "identityToolkitOrigin", "secureTokenOrigin", "identityAPIKey", and the
// optional "bookingPage" (a page link, not an origin) and "updateFeed" (the feed of a per-user
// install's updates).
class DoredizBackend {
  public:
    // The table read once, on first use, from the settings file (thread-safe). A file that
    // cannot be read leaves every URL empty (and invalid), and `loadError()` says why.
    static const DoredizBackend& shared();
    // The settings file `shared()` reads.
    static std::filesystem::path settingsPath();
    // A table from one settings file (tests point it at a stand-in), or nothing with `error`.
    static std::optional<DoredizBackend> load(const std::filesystem::path& file,
                                              std::string* error = nullptr);
    static std::optional<DoredizBackend> parse(std::string_view json, std::string* error = nullptr);

    const QUrl& signInOrigin() const { return signInOrigin_; }
    const QUrl& agentTurnURL() const { return agentTurnURL_; }
    // The agent answers from this computer (the local backend's stand-in), not the maker's
    // servers: its address is a loopback one.
    bool agentOnThisComputer() const;
    // The product site's "connect" page.
    const QUrl& connectPageURL() const { return connectPageURL_; }
    // The product site's "terms" and "privacy" pages, which the sign-in screen links to.
    const QUrl& termsPageURL() const { return termsPageURL_; }
    const QUrl& privacyPageURL() const { return privacyPageURL_; }
    const QUrl& analyticsHost() const { return analyticsHost_; }
    // The builder's booking page the feedback panel opens; empty when the file names none.
    const QUrl& bookingPage() const { return bookingPage_; }
    // The software-update feed; empty when the file names none.
    const QUrl& updateFeed() const { return updateFeed_; }
    // The maker's MCP server, which outside assistants connect to: the MCP origin's "mcp".
    QUrl mcpServerURL() const;
    // The web apps of the assistants the connect page names (their hosts are shown there).
    const QUrl& assistantWebApp() const { return assistantWebApp_; }
    const QUrl& grokWebApp() const { return grokWebApp_; }
    // The assistant web app's connector page with, in order, "modal", "connectorName" and
    // "connectorUrl" (the maker's MCP endpoint, path "mcp"). Built each time.
    QUrl claudeConnectURL() const;

    // `path` appended to the sign-in origin with exactly one "/" between them.
    QUrl backendURL(std::string_view path) const;
    // The identity endpoints ("v1/accounts:lookup", "v1/token"), with the "key" query item.
    QUrl identityToolkitURL(std::string_view path) const;
    QUrl secureTokenURL(std::string_view path) const;

    const std::string& loadError() const { return loadError_; }
    // `text` with the API key shown as "<key>", for log lines that carry transport messages.
    std::string redacted(std::string text) const;

  private:
    QUrl signInOrigin_;
    QUrl agentTurnURL_;
    QUrl connectPageURL_;
    QUrl termsPageURL_;
    QUrl privacyPageURL_;
    QUrl analyticsHost_;
    QUrl bookingPage_;
    QUrl updateFeed_;
    QUrl mcpOrigin_;
    QUrl assistantWebApp_;
    QUrl grokWebApp_;
    QUrl identityToolkitOrigin_;
    QUrl secureTokenOrigin_;
    std::string identityAPIKey_;
    std::string loadError_;
};

}  // namespace dorediz::account
