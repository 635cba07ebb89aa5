/*
 * Answers camera-access requests by checking the current authorization first and asking the system
 * only when nothing is decided yet. Repeats of the last handled id are dropped under the mutex. A
 * decided authorization gives one report, while a prompt gives "asking" and then the outcome from
 * the completion.
 */
#include "DoredizCore/Control/CameraAccessResponder.h"

namespace dorediz::core {

CameraAccessResponder::CameraAccessResponder(std::optional<std::string> extensionVersion,
                                             AuthorizationFunction authorization,
                                             RequestAccessFunction requestAccess,
                                             ReportFunction report, platform::Clock& clock)
    : functions_(std::make_shared<const Functions>(
          Functions{std::move(extensionVersion), std::move(authorization), std::move(requestAccess),
                    std::move(report)})),
      clock_(clock) {}

void CameraAccessResponder::handle(const std::optional<CameraAccessRequest>& request) {
    if (!request) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (handledID_ == request->id) {
            return;
        }
        // Recorded before any report goes out, so a second thread with the same id, or a callback
        // that re-enters handle(), returns early.
        handledID_ = request->id;
    }
    // System calls and reports happen outside the lock.
    const auto functions = functions_;
    // Copies the shared pointer and the id instead of capturing this, because the completion below
    // may outlive the responder.
    const auto send = [functions, id = request->id](std::string_view status) {
        functions->report(CameraAccessReport{id, std::string(status), functions->extensionVersion});
    };
    switch (functions->authorization()) {
        case Authorization::authorized:
            send(CameraAccessStatus::authorized);
            return;
        case Authorization::denied:
            send(CameraAccessStatus::denied);
            return;
        case Authorization::notDetermined:
            break;
    }
    if (!request->mayPrompt(clock_.now())) {
        send(CameraAccessStatus::notDetermined);
        return;
    }
    send(CameraAccessStatus::asking);
    functions->requestAccess([functions, send](bool granted) {
        if (granted) {
            send(CameraAccessStatus::authorized);
        } else if (functions->authorization() == Authorization::notDetermined) {
            // Not granted need not mean refused, so the authorization is asked for again and a
            // still undecided one is reported as such.
            send(CameraAccessStatus::notDetermined);
        } else {
            send(CameraAccessStatus::denied);
        }
    });
}

}  // namespace dorediz::core
