#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "tools/signin-standin/SigninStandin.h"

namespace dorediz::tools {

// The backend's listening credential as a route of SigninStandin:
//   POST /api/listeningCredential   Bearer ID token of the stand-in, else 401
//     200 {"accessToken", "endpoint": the speech service's address, "model"}
// Scripted answers (status and body as given: 401, 403, 503, 500, malformed bodies) go out
// first, one per request.
class ListeningCredentialStandin {
  public:
    static constexpr const char* path = "/api/listeningCredential";

    // `endpoint`: the streaming service's wss address handed out.
    explicit ListeningCredentialStandin(std::string endpoint);
    // Install on a stand-in once.
    SigninStandin::Route route() const;

    void setEndpoint(std::string endpoint);
    void setModel(std::string model);
    // The next requests get these answers, in order.
    void answerNext(SigninStandin::Answer answer);
    // The access token of the good answers.
    const std::string& accessToken() const { return accessToken_; }
    // Requests that reached the route (signed in or not).
    std::size_t requests() const;

  private:
    struct State {
        mutable std::mutex mutex;
        std::string endpoint;
        std::string model = "muse-voice-transcribe-1.0";
        std::deque<SigninStandin::Answer> script;
        std::size_t requests = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::string accessToken_;
};

}  // namespace dorediz::tools
