/*
 * Builds the systemctl argument lists for the camera unit and interprets what the show command
 * prints. A caller runs showArguments, then hands the output and exit code to status, which splits
 * the lines, picks out three properties and reduces them to a job that exists or not. Nothing here
 * starts a process or keeps state.
 */
#include "DoredizCore/Control/CameraJob.h"

#include <limits>

namespace dorediz::core {

namespace {

// A newline is not in the set because status has already split the text at newlines; a carriage
// return is, so CRLF lines read the same.
std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::vector<std::string> CameraJob::showArguments() {
    return {"--user", "show", "--property=LoadState,ActiveState,MainPID", std::string(unit)};
}

std::vector<std::string> CameraJob::stopArguments() {
    // With --no-block systemctl returns once the job is queued, so success does not mean the unit
    // has stopped; that shows only in a later status.
    return {"--user", "stop", "--no-block", std::string(unit)};
}

std::vector<std::string> CameraJob::startArguments() {
    return {"--user", "start", "--no-block", std::string(unit)};
}

std::optional<std::int32_t> CameraJob::parsePid(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        // Allows one more than the 32-bit maximum because the sign is applied later: "-2147483648"
        // is valid, while "2147483648" passes here and fails the check after the loop. Stopping
        // this early also keeps the 64-bit value from overflowing on long input.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) {
            return std::nullopt;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

CameraJob::Status CameraJob::status(std::string_view showOutput, int exitCode) {
    if (exitCode != 0) {
        return Status::absent();
    }
    std::optional<std::string> loadState;
    std::optional<std::string> activeState;
    std::optional<std::int32_t> mainPid;
    while (!showOutput.empty()) {
        const auto end = showOutput.find('\n');
        const std::string_view line = showOutput.substr(0, end);
        // At the last line without a newline, end is npos: substr took the rest and this empties
        // the view, which ends the loop.
        showOutput.remove_prefix(end == std::string_view::npos ? showOutput.size() : end + 1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        // A later line replaces an earlier one.
        if (key == "LoadState") {
            loadState = std::string(value);
        } else if (key == "ActiveState") {
            activeState = value.empty() ? std::nullopt : std::optional<std::string>(value);
        } else if (key == "MainPID") {
            mainPid = parsePid(value);
        }
    }
    // ActiveState is required, but a missing LoadState is tolerated; only an explicit "not-found"
    // counts against the unit.
    if (!activeState || loadState == "not-found") {
        return Status::absent();
    }
    const std::string& state = *activeState;
    if (state != "active" && state != "activating" && state != "deactivating" &&
        state != "reloading" && state != "refreshing") {
        return Status::absent();
    }
    Status status;
    // Existence does not depend on a pid: "ActiveState=activating" with "MainPID=0" gives exists
    // true, state "activating" and no pid.
    status.exists = true;
    // systemd shows MainPID=0 while there is no main process.
    if (mainPid && *mainPid > 0) {
        status.pid = mainPid;
    }
    status.state = state;
    return status;
}

}  // namespace dorediz::core
