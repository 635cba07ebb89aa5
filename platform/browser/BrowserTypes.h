#pragma once

// Values that cross the DevTools connection: events, command replies and how the browser
// process ended.

#include <string>

#include <nlohmann/json.hpp>

namespace dorediz::platform {

// A protocol event ("Page.loadEventFired"…); sessionId is empty for browser-level events.
struct BrowserEvent {
    std::string method;
    nlohmann::json params;
    std::string sessionId;
};

struct BrowserReply {
    enum class Status { ok, error, timedOut, disconnected };

    Status status = Status::disconnected;
    nlohmann::json result;  // the command's result object when ok
    std::string error;      // the protocol's error message, or why there was no answer

    bool ok() const { return status == Status::ok; }
    static BrowserReply success(nlohmann::json result) {
        return {Status::ok, std::move(result), {}};
    }
    static BrowserReply failure(Status status, std::string error) {
        return {status, nlohmann::json::object(), std::move(error)};
    }
};

// How the browser process ended: an exit status, or the signal that ended it.
struct BrowserExit {
    int exitStatus = -1;  // −1 when it was ended by a signal
    int signal = 0;
    bool requested = false;  // we asked it to close
};

}  // namespace dorediz::platform
