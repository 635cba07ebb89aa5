/*
 * Keeps uploaded diagnostics in memory and hands them back through a listing path or received().
 * Uploads pass the method and token checks before a queued fault is used, so a 405 or 401 from
 * those checks leaves the fault for the next valid upload. The route shares the state with this
 * object, and one mutex covers each request.
 */
#include "tools/signin-standin/DiagnosticsStandin.h"

#include <fmt/format.h>

#include <deque>
#include <mutex>

namespace dorediz::tools {

using Json = nlohmann::json;
using Answer = SigninStandin::Answer;

struct DiagnosticsStandin::State {
    mutable std::mutex mutex;
    std::deque<Fault> faults;
    std::vector<Received> received;
};

DiagnosticsStandin::DiagnosticsStandin() : state_(std::make_shared<State>()) {}

SigninStandin::Route DiagnosticsStandin::route() const {
    return [state = state_](const SigninStandin::RouteRequest& request) -> std::optional<Answer> {
        std::lock_guard hold(state->mutex);
        // Tested before the upload checks, so the listing needs no token.
        if (request.method == "GET" && request.path == "/__diagnostics") {
            Json reports = Json::array();
            for (const Received& r : state->received) {
                reports.push_back({{"uid", r.uid}, {"bytes", r.body.size()}, {"body", r.body}});
            }
            return Answer{200, Json{{"reports", std::move(reports)}}.dump()};
        }
        if (request.path != "/api/diagnostics") {
            return std::nullopt;
        }
        if (request.method != "POST") {
            return Answer{405, R"({"error":"method"})"};
        }
        if (!request.uid) {
            return Answer{401, R"({"error":"unauthorized"})"};
        }
        if (!state->faults.empty()) {
            const Fault fault = state->faults.front();
            state->faults.pop_front();
            switch (fault) {
                case Fault::unauthorized: return Answer{401, R"({"error":"unauthorized"})"};
                case Fault::serverError: return Answer{500, R"({"error":"internal"})"};
                case Fault::notJSON: return Answer{200, "<html>stored</html>"};
                // Leaves the switch so the upload is still stored and answered with "{}"; the
                // other faults return with nothing stored.
                case Fault::emptyObject: break;
                case Fault::drop: return Answer{200, "", true};
            }
            state->received.push_back({*request.uid, request.body});
            return Answer{200, "{}"};
        }
        state->received.push_back({*request.uid, request.body});
        // The size is read after the push, so the first upload is diag/1. Uploads answered with
        // "{}" count too: if the first was one, the next is diag/2.
        return Answer{200, Json{{"object", fmt::format("diag/{}", state->received.size())}}.dump()};
    };
}

void DiagnosticsStandin::fail(Fault fault) {
    std::lock_guard hold(state_->mutex);
    state_->faults.push_back(fault);
}

std::vector<DiagnosticsStandin::Received> DiagnosticsStandin::received() const {
    std::lock_guard hold(state_->mutex);
    return state_->received;
}

}  // namespace dorediz::tools
