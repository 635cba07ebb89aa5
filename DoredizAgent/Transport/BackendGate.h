#pragma once

#include <QUrl>

#include <chrono>

#include "DoredizAgent/Transport/BackendTransport.h"
#include "DoredizAgent/Transport/WatcherGate.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// Asks the maker's backend in one request; the backend decides the probabilities and the skip.
class BackendGate final : public WatcherGate {
  public:
    static constexpr std::chrono::seconds timeout{3};

    QUrl url;
    BackendTransport::TokenProvider token;
    platform::Clock* clock = &platform::Clock::system();

    BackendGate(QUrl url, BackendTransport::TokenProvider token)
        : url(std::move(url)), token(std::move(token)) {}

    // {"states": [{"id": …, "state": …}, …]} in the given order.
    static JSONValue body(const std::vector<GateState>& states);

    platform::Task<GateDecision> check(std::vector<GateState> states,
                                       platform::CancelToken cancel = {}) const override;

  private:
    static platform::Task<GateDecision> ask(BackendGate gate, std::vector<GateState> states,
                                            platform::CancelToken cancel);
};

}  // namespace dorediz::agent
