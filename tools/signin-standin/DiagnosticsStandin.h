#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "tools/signin-standin/SigninStandin.h"

namespace dorediz::tools {

// The backend's diagnostics service as a route of SigninStandin, in memory:
//   POST /api/diagnostics    Bearer ID token of the stand-in, else 401; the body kept,
//                            answered {"object": "diag/N"}
//   GET  /__diagnostics      {"reports": [{"uid", "bytes", "body"}]}, what arrived, in order
class DiagnosticsStandin {
  public:
    // How the next upload is answered instead: 401, 500, a 200 that is not JSON, a 200 with
    // "{}", or a connection dropped before the answer's body.
    enum class Fault { unauthorized, serverError, notJSON, emptyObject, drop };

    struct Received {
        std::string uid;
        std::string body;  // as sent
    };

    DiagnosticsStandin();
    // Install on a stand-in once.
    SigninStandin::Route route() const;

    void fail(Fault fault);
    std::vector<Received> received() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace dorediz::tools
