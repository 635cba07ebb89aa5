#pragma once

// The calendar connection against the sign-in stand-in (the backend's calendar routes) and the
// Google stand-in (its calendar), both trusted through their test authorities, with the
// throw-away keyring of scripts/with-services, user defaults in a temporary folder and
// virtual time. The user is signed in through the account service first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DoredizAgent/Google/GoogleHosts.h"
#include "dorediz/Account/tests/AccountTesting.h"
#include "dorediz/Calls/CalendarConnect.h"
#include "dorediz/Model/OpenURL.h"
#include "platform/secrets/SecretServiceStore.h"
#include "platform/system/ChildProcess.h"
#include "tools/google-standin/CalendarStandin.h"
#include "tools/google-standin/GoogleStandin.h"

namespace dorediz::calls::testing {

using account::testing::spinUntil;
using namespace std::chrono_literals;
using Kind = CalendarConnect::Phase::Kind;
using Place = CalendarConnect::Place;

struct Event {
    std::string name;
    model::Properties properties;
};

struct CallsSeen {
    std::vector<agent::UpcomingCall> calls;
    std::set<std::string> gone;
};

// What `secret-tool lookup` finds for the grant (empty when none).
inline std::string keyringGrant() {
    return platform::ChildProcess::run({"/usr/bin/secret-tool", "lookup", "service",
                                        "com.revudizer.dorediz", "account", "GoogleCalendarGrant"})
        .output;
}

// Locks the login keyring over D-Bus; an unlock prompt then has no display and fails.
inline bool lockKeyring() {
    return platform::ChildProcess::run({"/usr/bin/dbus-send", "--session", "--print-reply",
                                        "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                                        "org.freedesktop.Secret.Service.Lock",
                                        "array:objpath:/org/freedesktop/secrets/collection/login"})
        .exitedCleanly();
}

class CalendarTest : public account::testing::AccountTest {
  protected:
    void SetUp() override {
        const char* privateKeyring = std::getenv("DOREDIZ_KEYRING");
        if (!privateKeyring || std::string(privateKeyring) != "1") {
            GTEST_SKIP() << "needs the private keyring of scripts/with-services";
        }
        account::testing::trustAuthority(google.caPEM());
        google.route(events.route());
        agent::GoogleHosts hosts;
        hosts.calendar = google.apiOrigin();
        agent::GoogleHosts::setCurrent(hosts);
        standin.calendar().setAccessTokenIssued([this](const std::string& token) { google.addToken(token); });
        // A grant an earlier test of this process left would turn connect into a reread.
        account::testing::finish(keyring.remove(CalendarGrantStore::account));
        accountService = makeService(accountSecrets);
        const auto user = signIn(*accountService);
        ASSERT_TRUE(user->value) << user->errorText();
        opener.opened.clear();
    }

    // `browser`: where pages open; default the recording opener.
    // The keyring answers in order: once a last read has come back, every earlier call has
    // resumed its task too, and nothing is left waiting when the test ends.
    void TearDown() override {
        if (accountService) {
            account::testing::finish(keyring.read("drain"));
            platform::testing::settle();
        }
    }

    std::unique_ptr<CalendarConnect> makeConnect(account::UrlOpener* browser = nullptr) {
        CalendarConnect::Environment environment;
        environment.secrets = &keyring;
        environment.defaults = defaults.get();
        environment.opener = browser ? browser : &opener;
        environment.signInOrigin = backend.signInOrigin();
        environment.clock = &clock;
        environment.tokenProvider = accountService->tokenProvider();
        environment.logError = [this](const std::string& line) { logLines.push_back(line); };
        auto connect = std::make_unique<CalendarConnect>(std::move(environment));
        connect->report = [this](const Telemetry::Event& event) {
            telemetry.push_back(
                {event.name(), model::Properties::parse(event.properties().json().dump())});
        };
        connect->onCalls = [this](const std::vector<agent::UpcomingCall>& calls,
                                  const std::set<std::string>& gone) { seen.push_back({calls, gone}); };
        connect->prepared = [this] { return prepared; };
        EXPECT_TRUE(spinUntil([&] { return connect->grantRead(); }));
        return connect;
    }

    // A meeting with one other person, `in` from now.
    tools::StandinEvent meeting(std::string id, platform::Clock::Duration in,
                                platform::Clock::Duration length = 30min) {
        tools::StandinEvent e;
        e.id = std::move(id);
        e.summary = "Meeting " + e.id;
        e.start = clock.now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(in);
        e.end = e.start + std::chrono::duration_cast<std::chrono::system_clock::duration>(length);
        e.attendees = nlohmann::json::array(
            {{{"email", "me@example.com"}, {"self", true}, {"responseStatus", "accepted"}},
             {{"displayName", "Ana Lima"}, {"email", "ana@example.com"}}});
        return e;
    }

    // The browser's part: loads the page the connection opened last and gives the query items
    // of the address it sends the browser back to.
    std::vector<model::URLQueryItem> answerOf(const QUrl& page) {
        const std::optional<QUrl> back = account::testing::followSignInPage(page);
        EXPECT_TRUE(back);
        if (!back) {
            return {};
        }
        const auto parts = model::OpenURL::split(back->toString(QUrl::FullyEncoded).toStdString());
        EXPECT_TRUE(parts && parts->host == std::string("calendar"));
        return parts ? parts->queryItems : std::vector<model::URLQueryItem>{};
    }

    // connect, the browser, the callback, then the read: connected, or false.
    bool connectThroughTheBrowser(CalendarConnect& connect, Place from = Place::home) {
        const std::size_t before = opener.opened.size();
        connect.connect(from);
        if (opener.opened.size() != before + 1) {
            return false;
        }
        connect.handleCallback(answerOf(opener.opened.back()));
        return spinUntil([&] { return connect.phase().kind != Kind::loading; }) &&
               connect.phase().kind == Kind::connected;
    }

    std::vector<Event> named(const std::string& name) const {
        std::vector<Event> out;
        for (const Event& e : telemetry) {
            if (e.name == name) {
                out.push_back(e);
            }
        }
        return out;
    }

    tools::GoogleStandin google;
    tools::CalendarStandin events;
    platform::InMemorySecretStore accountSecrets;
    platform::SecretServiceStore keyring;
    std::unique_ptr<account::AccountService> accountService;
    std::vector<std::string> logLines;
    std::vector<Event> telemetry;
    std::vector<CallsSeen> seen;
    std::vector<agent::PreparedCall> prepared;
};

}  // namespace dorediz::calls::testing
