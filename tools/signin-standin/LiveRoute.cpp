#include "tools/signin-standin/LiveRoute.h"

#include <httplib.h>

#include <random>

#include "tools/live-standin/LiveStandin.h"

namespace dorediz::tools {

namespace {

std::string randomToken() {
    std::random_device random;
    return "live-" + std::to_string(random()) + std::to_string(random());
}

}  // namespace

LiveRoute::LiveRoute(const nlohmann::json& script)
    : token_(randomToken()),
      standin_(std::make_shared<LiveStandin>(token_, script.value("config", nlohmann::json::object()))) {
    // The config has already gone to the constructor and the token is this object's own, so load()
    // gets only the remainder.
    nlohmann::json rest = script;
    rest.erase("config");
    rest.erase("token");
    standin_->load(rest);
}

LiveRoute::~LiveRoute() = default;

SigninStandin::Route LiveRoute::route() const {
    return [standin = standin_, token = token_](const SigninStandin::RouteRequest& request)
               -> std::optional<SigninStandin::Answer> {
        if (request.path != LiveStandin::path) {
            return std::nullopt;
        }
        if (!request.uid) {
            return SigninStandin::Answer{401, R"({"error":"unauthorized"})"};
        }
        httplib::Client client("127.0.0.1", standin->port());
        client.set_read_timeout(120, 0);
        const httplib::Headers headers = {{"Authorization", "Bearer " + token}};
        httplib::Result result =
            client.Post(std::string(LiveStandin::path), headers, request.body, "application/json");
        if (!result) {
            return SigninStandin::Answer{502, R"({"error":"the live stand-in did not answer"})"};
        }
        return SigninStandin::Answer{result->status, result->body};
    };
}

}  // namespace dorediz::tools
