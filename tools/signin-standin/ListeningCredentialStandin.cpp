/*
 * Hands a signed-in caller the access token, endpoint and model of a speech service, unless a
 * queued answer is waiting, which goes out instead. The setters and the route share one State
 * under its mutex, so a change reaches a route that is already installed.
 */
#include "tools/signin-standin/ListeningCredentialStandin.h"

#include <nlohmann/json.hpp>

#include <random>

namespace dorediz::tools {

ListeningCredentialStandin::ListeningCredentialStandin(std::string endpoint) {
    state_->endpoint = std::move(endpoint);
    std::random_device random;
    accessToken_ = "muse-" + std::to_string(random()) + std::to_string(random());
}

SigninStandin::Route ListeningCredentialStandin::route() const {
    // The shared pointer keeps State alive for as long as the route is installed. The token is
    // copied, since nothing changes it after construction.
    return [state = state_, token = accessToken_](const SigninStandin::RouteRequest& request)
               -> std::optional<SigninStandin::Answer> {
        if (request.path != path) {
            return std::nullopt;
        }
        std::lock_guard lock(state->mutex);
        ++state->requests;
        if (request.method != "POST") {
            return SigninStandin::Answer{405, R"({"error":"method not allowed"})"};
        }
        // Before the sign-in check, so a queued answer also reaches a caller without a uid, and
        // each one is used up by a single request.
        if (!state->script.empty()) {
            SigninStandin::Answer answer = state->script.front();
            state->script.pop_front();
            return answer;
        }
        if (!request.uid) {
            return SigninStandin::Answer{401, R"({"error":"unauthorized"})"};
        }
        const nlohmann::json body = {
            {"accessToken", token}, {"endpoint", state->endpoint}, {"model", state->model}};
        return SigninStandin::Answer{200, body.dump()};
    };
}

void ListeningCredentialStandin::setEndpoint(std::string endpoint) {
    std::lock_guard lock(state_->mutex);
    state_->endpoint = std::move(endpoint);
}

void ListeningCredentialStandin::setModel(std::string model) {
    std::lock_guard lock(state_->mutex);
    state_->model = std::move(model);
}

void ListeningCredentialStandin::answerNext(SigninStandin::Answer answer) {
    std::lock_guard lock(state_->mutex);
    state_->script.push_back(std::move(answer));
}

std::size_t ListeningCredentialStandin::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

}  // namespace dorediz::tools
