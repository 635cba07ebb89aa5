/*
 * Builds the errors raised around Google calls together with the sentence the user reads. The
 * static factories are the way in: each fixes a kind, fills in a status and payload where it has
 * them, and goes through the one private constructor. That constructor runs the switch in describe
 * once and stores the result, so what() can return a pointer into a string the object itself owns.
 */
#include "DoredizAgent/Google/GoogleAPIError.h"

#include <fmt/format.h>

#include "DoredizAgent/Text/Unicode.h"

namespace dorediz::agent {

namespace {

// Quotes the payload for http, badResponse and tooLarge only. The file identifier and the MIME
// types stay readable through payload() but never enter the text.
std::string describe(GoogleAPIError::Kind kind, int status, const std::string& payload) {
    using Kind = GoogleAPIError::Kind;
    switch (kind) {
        case Kind::noAccess:
            return "dorediz cannot open that file in Google Drive. Pick it again in Google's "
                   "file picker.";
        case Kind::http:
            if (payload.empty()) {
                return fmt::format("Google answered {}.", status);
            }
            return fmt::format("Google answered {}: {}", status,
                               text::prefixCharacters(payload, 300));
        case Kind::badResponse:
            return "Google's answer was missing " + payload + ".";
        case Kind::notAPresentation:
            return "That file is not a presentation. Pick a Google Slides or PowerPoint file.";
        case Kind::unsupported:
            return "dorediz cannot read that kind of file. Pick a Google Doc, Sheet or Slides "
                   "deck, a PDF, a picture or a text file.";
        case Kind::tooLarge:
            // The 50 MB is fixed wording; no size is measured here.
            return "\"" + std::string(text::prefixCharacters(payload, 80)) +
                   "\" is over 50 MB, too large for dorediz to attach.";
        case Kind::unauthorized:
            return "Google signed dorediz out. Connect Google again.";
        case Kind::rateLimited:
            return "Google is busy right now. Try again in a minute.";
    }
    // The switch has no default, so a compiler can warn when a new kind lacks a case. This return
    // serves a value outside the enumerators.
    return {};
}

}  // namespace

// Members initialise in declaration order, so description_ must stay declared last: it is built
// from the stored members, and by then the parameter payload has been moved from.
GoogleAPIError::GoogleAPIError(Kind kind, int status, std::string payload)
    : kind_(kind), status_(status), payload_(std::move(payload)),
      description_(describe(kind_, status_, payload_)) {}

GoogleAPIError GoogleAPIError::noAccess(std::string file) {
    return {Kind::noAccess, 0, std::move(file)};
}
GoogleAPIError GoogleAPIError::http(int status, std::string message) {
    return {Kind::http, status, std::move(message)};
}
GoogleAPIError GoogleAPIError::badResponse(std::string what) {
    return {Kind::badResponse, 0, std::move(what)};
}
GoogleAPIError GoogleAPIError::notAPresentation(std::string mimeType) {
    return {Kind::notAPresentation, 0, std::move(mimeType)};
}
GoogleAPIError GoogleAPIError::unsupported(std::string mimeType) {
    return {Kind::unsupported, 0, std::move(mimeType)};
}
GoogleAPIError GoogleAPIError::tooLarge(std::string name) {
    return {Kind::tooLarge, 0, std::move(name)};
}
GoogleAPIError GoogleAPIError::unauthorized() {
    return {Kind::unauthorized, 0, {}};
}
GoogleAPIError GoogleAPIError::rateLimited() {
    return {Kind::rateLimited, 0, {}};
}

}  // namespace dorediz::agent
