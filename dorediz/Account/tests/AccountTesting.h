#pragma once

// The account service against the sign-in stand-in: its authority trusted by this process
// only, a backend table whose origins all name it, user defaults in a temporary folder and
// virtual wall time.
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrlQuery>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Account/AccountService.h"
#include "platform/runtime/SecretStore.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/runtime/tests/TaskOutcome.h"
#include "platform/system/Defaults.h"
#include "platform/system/ManualClock.h"
#include "tools/signin-standin/SigninStandin.h"

namespace dorediz::account::testing {

using platform::testing::spinUntil;
using tools::SigninStandin;
using namespace std::chrono_literals;

using platform::testing::finish;
using platform::testing::Outcome;

inline void trustAuthority(const std::string& pem) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(pem)));
    QSslConfiguration::setDefaultConfiguration(config);
}

// Opens nothing; keeps every address it was asked to open.
struct RecordingOpener final : UrlOpener {
    std::vector<QUrl> opened;
    bool open(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
};

// The browser's part of the round trip: loads the sign-in page and reads where it sends the
// browser back to ("dorediz://auth?token=…&state=…").
inline std::optional<QUrl> followSignInPage(const QUrl& page) {
    QNetworkAccessManager manager;
    QNetworkRequest request(page);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    if (!spinUntil([&] { return reply->isFinished(); })) {
        return std::nullopt;
    }
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 302) {
        return std::nullopt;
    }
    return QUrl(QString::fromUtf8(reply->rawHeader("Location")));
}

// Regular files below `root` whose bytes hold one of `secrets`, raw or form-encoded.
inline std::vector<std::string> filesHolding(const std::filesystem::path& root,
                                             const std::vector<std::string>& secrets) {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error || !it->is_regular_file(error)) {
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::string& secret : secrets) {
            if (bytes.find(secret) != std::string::npos ||
                bytes.find(AccountService::formEncoded(secret)) != std::string::npos) {
                found.push_back(it->path().string());
                break;
            }
        }
    }
    return found;
}

// The throw-away root scripts/with-services made: the parent of its private home.
inline std::filesystem::path scratchRoot() {
    const char* home = std::getenv("HOME");
    return home ? std::filesystem::path(home).parent_path() : std::filesystem::path();
}

inline std::string queryItem(const QUrl& url, const char* name) {
    return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded).toStdString();
}

// A store that refuses everything, as a desktop without a Secret Service does.
struct RefusingStore final : platform::SecretStore {
    int writes = 0;
    platform::Task<std::optional<std::string>> read(std::string) override {
        throw platform::SecretStoreError("no Secret Service");
        co_return std::nullopt;
    }
    platform::Task<void> write(std::string, std::string) override {
        ++writes;
        throw platform::SecretStoreError("no Secret Service");
        co_return;
    }
    platform::Task<void> remove(std::string) override {
        throw platform::SecretStoreError("no Secret Service");
        co_return;
    }
};

// An in-memory store that counts its writes.
struct CountingStore final : platform::SecretStore {
    platform::InMemorySecretStore inner;
    int writes = 0;
    platform::Task<std::optional<std::string>> read(std::string name) override {
        return inner.read(std::move(name));
    }
    platform::Task<void> write(std::string name, std::string secret) override {
        ++writes;
        return inner.write(std::move(name), std::move(secret));
    }
    platform::Task<void> remove(std::string name) override { return inner.remove(std::move(name)); }
};

class AccountTest : public ::testing::Test {
  protected:
    AccountTest() {
        trustAuthority(standin.caPEM());
        std::string error;
        auto table = DoredizBackend::parse(standin.backendSettings(), &error);
        EXPECT_TRUE(table) << error;
        if (table) {
            backend = std::move(*table);
        }
        // Inside scripts/with-services the private configuration folder, so that checks of
        // what reached the disk see the user defaults too.
        const char* config = std::getenv("XDG_CONFIG_HOME");
        const std::filesystem::path base =
            config && *config ? std::filesystem::path(config) : std::filesystem::temp_directory_path();
        folder = base / ("dorediz-account-" + std::to_string(::getpid()) + "-" +
                  std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(folder);
        defaults = std::make_unique<platform::Defaults>("com.revudizer.dorediz", folder);
    }
    ~AccountTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::unique_ptr<AccountService> makeService(
        platform::SecretStore& secrets,
        const std::function<void(AccountService::Environment&)>& adjust = {}) {
        AccountService::Environment environment;
        environment.secrets = &secrets;
        environment.defaults = defaults.get();
        environment.backend = &backend;
        environment.opener = &opener;
        environment.clock = &clock;
        environment.analyticsIdentifier = [this] { return analyticsId; };
        if (adjust) {
            adjust(environment);
        }
        return std::make_unique<AccountService>(std::move(environment));
    }

    // A whole browser round trip on `service`, as the stand-in's sign-in page sends it back.
    std::shared_ptr<Outcome<DoredizUser>> signIn(AccountService& service,
                                                AuthProvider provider = AuthProvider::google) {
        service.startLogin(provider);
        EXPECT_FALSE(opener.opened.empty());
        const auto back = followSignInPage(opener.opened.back());
        EXPECT_TRUE(back);
        if (!back) {
            return std::make_shared<Outcome<DoredizUser>>();
        }
        return finish(service.completeSignIn(queryItem(*back, "token"), queryItem(*back, "state"),
                                             std::nullopt));
    }

    // A stored session as an earlier run left it.
    AuthSession storedSession(const std::string& uid, std::chrono::seconds expiresIn) {
        AuthSession session;
        session.uid = uid;
        session.idToken = "old-id-token";
        session.refreshToken = standin.issueRefreshToken(uid);
        session.expiresAt = clock.now() + expiresIn;
        session.email = "ada@example.com";
        session.displayName = "Ada Lovelace";
        session.provider = "microsoft";
        return session;
    }

    SigninStandin standin;
    DoredizBackend backend;
    std::filesystem::path folder;
    std::unique_ptr<platform::Defaults> defaults;
    platform::ManualClock clock;
    RecordingOpener opener;
    std::string analyticsId;
};

}  // namespace dorediz::account::testing
