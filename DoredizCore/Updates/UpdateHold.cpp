/*
 * Names the one reason that holds a ready update and decides whether that hold is worth reporting
 * now. reason() asks UpdatePolicy first and looks for a cause once the install is refused;
 * report() compares the cause with the stored record and returns the record that replaces it. The
 * caller keeps that record between calls, and stored() and restore() turn it into JSON and back.
 * No state is held here.
 */
#include "DoredizCore/Updates/UpdateHold.h"

#include <algorithm>
#include <chrono>

#include "platform/system/Iso8601.h"

namespace dorediz::core {

namespace {

using Reason = UpdateHold::Reason;
// reasonFromRaw() searches this list, so an enumerator left out of it could not be read back from
// its word.
constexpr Reason allReasons[] = {Reason::cameraHeld, Reason::inCall,  Reason::agentTurn,
                                 Reason::drawing,    Reason::notIdle, Reason::other};

}  // namespace

// These words are kept in stored records; changing one makes an already reported reason look new.
std::string_view UpdateHold::rawValue(Reason reason) {
    switch (reason) {
        case Reason::cameraHeld:
            return "camera_held";
        case Reason::inCall:
            return "in_call";
        case Reason::agentTurn:
            return "agent_turn";
        case Reason::drawing:
            return "drawing";
        case Reason::notIdle:
            return "not_idle";
        case Reason::other:
            break;
    }
    return "other";
}

std::optional<Reason> UpdateHold::reasonFromRaw(std::string_view raw) {
    for (Reason reason : allReasons) {
        if (raw == rawValue(reason)) {
            return reason;
        }
    }
    return std::nullopt;
}

std::optional<Reason> UpdateHold::reason(UpdatePolicy::Kind kind,
                                         const UpdatePolicy::Moment& moment, const Work& work) {
    if (UpdatePolicy::mayInstall(kind, moment)) {
        return std::nullopt;
    }
    // The first match wins, so the order is the priority: a camera in use during a call is
    // reported as cameraHeld, not inCall.
    if (moment.cameraInUse) {
        return Reason::cameraHeld;
    }
    if (work.inCall) {
        return Reason::inCall;
    }
    if (work.agentTurn) {
        return Reason::agentTurn;
    }
    if (work.drawing) {
        return Reason::drawing;
    }
    // Reached with the camera free and no known work. If the app is not busy, too little time out
    // of sight is the cause; if it is busy, the result is other, even when that time is short as
    // well.
    if (moment.unseenFor < UpdatePolicy::quietAfter && kind != UpdatePolicy::Kind::required &&
        !moment.busy) {
        return Reason::notIdle;
    }
    return Reason::other;
}

std::optional<UpdateHold::Record> UpdateHold::report(Reason reason, const std::string& version,
                                                     const std::optional<Record>& record,
                                                     platform::Clock::WallTime now) {
    const std::string word(rawValue(reason));
    // A record of another version is not carried over, so a new version starts with an empty
    // history and is reported at once.
    if (record && record->version == version) {
        Record next = *record;
        if (std::find(next.reasons.begin(), next.reasons.end(), word) != next.reasons.end()) {
            // The time is shared by all reasons of the version. With notIdle sent at hour 0 and
            // inCall at hour 10, notIdle stays silent at hour 24 and is due again at hour 34.
            if (std::chrono::duration<double>(now - record->lastSentAt).count() < repeatAfter) {
                return std::nullopt;
            }
        } else {
            next.reasons.push_back(word);
        }
        next.lastSentAt = now;
        return next;
    }
    return Record{version, {word}, now};
}

nlohmann::json UpdateHold::Record::stored() const {
    return {{"version", version},
            {"reasons", reasons},
            {"lastSentAt", platform::formatInternetDateTime(lastSentAt)}};
}

std::optional<UpdateHold::Record> UpdateHold::Record::restore(
    const std::optional<nlohmann::json>& stored) {
    if (!stored || !stored->is_object()) {
        return std::nullopt;
    }
    const auto version = stored->find("version");
    const auto sent = stored->find("lastSentAt");
    if (version == stored->end() || !version->is_string() || sent == stored->end() ||
        !sent->is_string()) {
        return std::nullopt;
    }
    const auto lastSentAt = platform::parseInternetDateTime(sent->get<std::string>());
    if (!lastSentAt) {
        return std::nullopt;
    }
    Record record{version->get<std::string>(), {}, *lastSentAt};
    const auto reasons = stored->find("reasons");
    // A missing or mixed list leaves the reasons empty but keeps the record, so the next hold
    // counts as a new reason. Checking each element first keeps get() from throwing.
    if (reasons != stored->end() && reasons->is_array() &&
        std::all_of(reasons->begin(), reasons->end(),
                    [](const nlohmann::json& r) { return r.is_string(); })) {
        record.reasons = reasons->get<std::vector<std::string>>();
    }
    return record;
}

}  // namespace dorediz::core
