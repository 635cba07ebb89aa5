#pragma once

// The Drive import against the sign-in stand-in (its picker page and token exchange over TLS
// with its test authority), on virtual time, with the browser kept as addresses.
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Account/AccountError.h"
#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/ManualClock.h"
#include "tools/signin-standin/SigninStandin.h"

namespace dorediz::model::testing {

using Phase = GoogleDriveImport::Phase;
using Purpose = GoogleDriveImport::Purpose;
using tools::SigninStandin;

struct KeptBrowser final : account::UrlOpener {
    std::vector<QUrl> opened;
    bool open(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
};

// Keeps what the callback hands on to the fetching steps instead of fetching.
class HandOffImport final : public GoogleDriveImport {
  public:
    using GoogleDriveImport::GoogleDriveImport;
    std::vector<std::string> handed;
    void fetchDeck(const std::string& code, const std::string& fileID) override {
        handed.push_back("deck " + code + " " + fileID);
        phase.set(Phase::fetching("Getting your deck from Google Drive\u2026"));
    }
    void fetchAttachments(const std::string& code, const std::vector<std::string>& ids) override {
        std::string line = "attach " + code;
        for (const std::string& id : ids) {
            line += " " + id;
        }
        handed.push_back(line);
        phase.set(Phase::fetching("Getting your files from Google Drive\u2026"));
    }
    void readSheets(const std::string& code, const std::vector<std::string>& picked) override {
        handed.push_back("sheets " + code + " " + std::to_string(picked.size()));
    }
    void send(const std::optional<agent::GoogleChartData>&, const std::string& sheets) override {
        handed.push_back("send " + sheets);
        phase.set(Phase::idle());
    }
};

class DriveImportFixture : public ::testing::Test {
  protected:
    DriveImportFixture() {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(standin.caPEM())));
        QSslConfiguration::setDefaultConfiguration(config);
        idToken = standin.issueIDToken("uid-ada");
    }

    GoogleDriveImport::Environment environment(std::optional<QUrl> origin = std::nullopt) {
        GoogleDriveImport::Environment env;
        env.tokenProvider = [this](platform::CancelToken) -> platform::Task<std::string> {
            return idTokenTask(signedIn, idToken);
        };
        env.signInOrigin = origin ? *origin : QUrl(QString::fromStdString(standin.origin()));
        env.opener = &browser;
        env.telemetry = &telemetry;
        env.clock = &clock;
        env.network = &network;
        env.log = [this](const std::string& line) { logLines.push_back(line); };
        return env;
    }
    static platform::Task<std::string> idTokenTask(bool signedIn, std::string token) {
        if (!signedIn) {
            throw account::AccountError::notSignedIn();
        }
        co_return token;
    }

    template <typename Import = GoogleDriveImport>
    Import& make(std::optional<QUrl> origin = std::nullopt) {
        auto made = std::make_unique<Import>(environment(origin));
        Import& result = *made;
        import = std::move(made);
        return result;
    }

    // The browser's part: the picker page of the last opened address, and the callback's query
    // items it sends the browser back with.
    std::vector<URLQueryItem> followPicker() {
        EXPECT_FALSE(browser.opened.empty());
        if (browser.opened.empty()) {
            return {};
        }
        QNetworkRequest request(browser.opened.back());
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        EXPECT_TRUE(platform::testing::spinUntil([&] { return reply->isFinished(); }));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
        const std::string location = reply->rawHeader("Location").toStdString();
        const std::optional<OpenURL> parts = OpenURL::split(location);
        EXPECT_TRUE(parts && parts->scheme == "dorediz" && parts->host == "slides") << location;
        return parts ? parts->queryItems : std::vector<URLQueryItem>{};
    }

    std::vector<std::string> telemetryLines() const { return events; }

    SigninStandin standin;
    platform::ManualClock clock;
    std::vector<std::string> events;
    RecordingTelemetry telemetry{&events};
    KeptBrowser browser;
    QNetworkAccessManager network;
    std::vector<std::string> logLines;
    std::string idToken;
    bool signedIn = true;
    std::unique_ptr<GoogleDriveImport> import;
};

}  // namespace dorediz::model::testing
