/*
 * Builds the one exception type for failures the cue library reports. Two factories feed a private
 * constructor, which composes the shown sentence once and stores it. That stored string lets
 * what() stay noexcept and return a pointer that lives as long as the error.
 */
#include "DoredizAgent/Sync/CueSyncError.h"

#include <fmt/format.h>

#include "DoredizAgent/Text/Unicode.h"

namespace dorediz::agent {

namespace {

// An answer's message is shown, not the whole page a proxy may send back.
constexpr std::size_t shownMessageCharacters = 300;

}  // namespace

CueSyncError::CueSyncError(Kind kind, int status, std::string subject, std::string message)
    : kind_(kind), status_(status), subject_(std::move(subject)), message_(std::move(message)) {
    switch (kind_) {
        case Kind::http:
            description_ = fmt::format("The cue library answered {}: {}", status_,
                                       text::prefixCharacters(message_, shownMessageCharacters));
            break;
        case Kind::refused:
            // A refusal carries no status in its text, and its message is not cut here.
            description_ = "The cue library refused " + subject_ + ": " + message_;
            break;
    }
}

CueSyncError CueSyncError::http(int status, std::string message) {
    return CueSyncError(Kind::http, status, {}, std::move(message));
}

CueSyncError CueSyncError::refused(std::string subject, std::string message) {
    return CueSyncError(Kind::refused, 0, std::move(subject), std::move(message));
}

}  // namespace dorediz::agent
