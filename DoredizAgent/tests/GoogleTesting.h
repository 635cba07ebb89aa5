#pragma once

// The Google client against the stand-in: one stand-in per test, its authority trusted by this
// process only, a client whose hosts all point at it.
#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QSslConfiguration>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "tools/google-standin/GoogleStandin.h"

namespace dorediz::agent::testing {

using tools::GoogleStandin;
using tools::StandinAnswer;
using tools::StandinFile;

// Adds `pem` to the authorities this test process trusts.
inline void trustAuthority(const std::string& pem) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(pem)));
    QSslConfiguration::setDefaultConfiguration(config);
}

inline GoogleHosts hostsOf(const GoogleStandin& standin) {
    GoogleHosts hosts;
    hosts.drive = hosts.calendar = hosts.slides = hosts.sheets = standin.apiOrigin();
    return hosts;
}

class GoogleStandinTest : public ::testing::Test {
  protected:
    static constexpr const char* token = "token-1";

    GoogleStandinTest() {
        trustAuthority(standin.caPEM());
        standin.addToken(token);
        client.hosts = hostsOf(standin);
    }

    // Runs `task` on the event loop to its end.
    template <typename T>
    std::shared_ptr<Outcome<T>> run(platform::Task<T> task) {
        return finish(std::move(task));
    }

    GoogleStandin standin;
    platform::ManualClock clock;
    GoogleClient client{token, GoogleTransport::fetch(clock)};
};

// A transport that answers from a list and keeps every request, without a network.
struct CannedFetch {
    struct State {
        std::deque<GoogleResponse> answers;
        std::vector<GoogleRequest> requests;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    GoogleFetch fetch() const {
        auto s = state;
        return [s](GoogleRequest request) -> platform::Task<GoogleResponse> {
            s->requests.push_back(request);
            if (s->answers.empty()) {
                co_return GoogleResponse{500, "", request.url};
            }
            GoogleResponse answer = std::move(s->answers.front());
            s->answers.pop_front();
            co_return answer;
        };
    }
    void answer(int status, std::string body) {
        state->answers.push_back(GoogleResponse{status, std::move(body), {}});
    }
};

template <typename T>
std::optional<GoogleAPIError> googleError(const std::shared_ptr<Outcome<T>>& out) {
    return out->template errorAs<GoogleAPIError>();
}

}  // namespace dorediz::agent::testing
