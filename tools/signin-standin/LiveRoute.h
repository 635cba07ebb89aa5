#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/signin-standin/SigninStandin.h"

namespace dorediz::tools {

class LiveStandin;

// The backend's live service under the sign-in stand-in's origin, as the app reaches it: the
// live stand-in (tools/live-standin) runs in this process on a loopback port of its own, and
// "api/live" requests from callers with one of this stand-in's ID tokens are passed on to it
// with its own token; the others get 401 here. The script is the live stand-in's (config,
// answers, always).
class LiveRoute {
  public:
    explicit LiveRoute(const nlohmann::json& script);
    ~LiveRoute();
    LiveRoute(const LiveRoute&) = delete;
    LiveRoute& operator=(const LiveRoute&) = delete;

    SigninStandin::Route route() const;
    LiveStandin& standin() { return *standin_; }

  private:
    std::string token_;
    std::shared_ptr<LiveStandin> standin_;
};

}  // namespace dorediz::tools
