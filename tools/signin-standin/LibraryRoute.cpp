/*
 * Answers POSTs to /api/cues from signed-in callers by running the JSON body on a shared cue
 * library and passing back its status and body. Other paths yield nullopt, so that the next
 * installed route is asked.
 */
#include "tools/signin-standin/LibraryRoute.h"

#include <nlohmann/json.hpp>

#include "tools/cue-library-server/CueLibrary.h"

namespace dorediz::tools {

LibraryRoute::LibraryRoute(std::filesystem::path stateFile)
    : library_(std::make_shared<CueLibrary>(CueLibrary::Options{std::move(stateFile)})) {}

LibraryRoute::~LibraryRoute() {
    // An installed route shares ownership of the library and can outlive this object, so its end
    // alone would not stop the library.
    stop();
}

void LibraryRoute::stop() {
    library_->stop();
}

SigninStandin::Route LibraryRoute::route() const {
    return [library = library_](const SigninStandin::RouteRequest& request) -> std::optional<SigninStandin::Answer> {
        if (request.path != "/api/cues") {
            return std::nullopt;
        }
        if (request.method != "POST") {
            return SigninStandin::Answer{405, R"({"message":"POST only."})"};
        }
        if (!request.uid) {
            return SigninStandin::Answer{401, R"({"message":"Sign in to sync your cues."})"};
        }
        // Parsing without exceptions: malformed text gives a discarded value, which is no object
        // and so ends in the 400 as well.
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object()) {
            return SigninStandin::Answer{400, R"({"message":"The body is not JSON."})"};
        }
        CueLibrary::Author author;
        if (body.contains("client") && body["client"].is_string()) {
            author.client = body["client"].get<std::string>();
        }
        const CueLibrary::Answer answer = library->run(body, author);
        return SigninStandin::Answer{answer.status, answer.body.dump()};
    };
}

}  // namespace dorediz::tools
