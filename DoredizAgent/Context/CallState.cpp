/*
 * Turns the overlay status into its text and back, and derives a request's call metadata from the
 * state.
 */
#include "DoredizAgent/Context/CallState.h"

namespace dorediz::agent {

std::string_view CallState::rawValue(OverlayStatus status) {
    switch (status) {
        case OverlayStatus::running:
            return "running";
        case OverlayStatus::off:
            return "off";
        case OverlayStatus::stopped:
            return "stopped";
    }
    return "running";
}

std::optional<CallState::OverlayStatus> CallState::overlayStatus(std::string_view raw) {
    // Compares with rawValue's own texts, so the two directions agree; a status left out of this
    // list would write but never parse.
    for (OverlayStatus s : {OverlayStatus::running, OverlayStatus::off, OverlayStatus::stopped}) {
        if (rawValue(s) == raw) {
            return s;
        }
    }
    return std::nullopt;
}

std::optional<RequestMeta::Call> CallState::meta() const {
    if (!live && !listening) {
        return std::nullopt;
    }
    return RequestMeta::Call(live, listening, consumer);
}

}  // namespace dorediz::agent
