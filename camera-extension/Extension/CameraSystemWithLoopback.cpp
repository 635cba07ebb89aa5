/*
 * Merges two frame sinks into one camera system. Client news from the primary and reader news from
 * the loopback meet under mutex_: the primary's last list is kept in primaryClients_, the
 * loopback's is asked for afresh, and announce() hands the joined list to events_. Frames take
 * another path: send() offers each one to the sinks in turn without mutex_ and folds their results
 * into one error code.
 */
#include "camera-extension/Extension/CameraSystemWithLoopback.h"

#include <cerrno>

namespace dorediz::camera {

CameraSystemWithLoopback::CameraSystemWithLoopback(VirtualCameraSystem& primary,
                                                   LoopbackCameraSink& loopback)
    : primary_(primary), loopback_(loopback) {
    loopback_.setReadersChanged([this](const std::vector<Client>&) {
        std::lock_guard lock(mutex_);
        announce(primaryClients_);
    });
}

CameraSystemWithLoopback::~CameraSystemWithLoopback() {
    // The sink copies its callback before calling it, so clearing it stops later calls but not one
    // already under way; that is why a flush follows.
    loopback_.setReadersChanged(nullptr);
    // News the sink was handing over when it was taken away has been delivered by now.
    loopback_.flush();
    // Replaces the handlers that captured this object, since the primary lives on after it.
    primary_.setEvents({});
}

void CameraSystemWithLoopback::setEvents(Events events) {
    {
        // The lock ends before primary_.setEvents(): PipeWireCameraSystem calls its handlers under
        // its own lock and they then take mutex_, so holding mutex_ across that call would reverse
        // the order and could deadlock.
        std::lock_guard lock(mutex_);
        events_ = std::move(events);
    }
    Events primaryEvents;
    primaryEvents.clientsChanged = [this](const std::vector<Client>& clients) {
        std::lock_guard lock(mutex_);
        // Kept because loopback news arrives alone and must be joined with the node's latest list.
        primaryClients_ = clients;
        announce(primaryClients_);
    };
    primaryEvents.deviceLost = [this](const std::string& reason) {
        std::lock_guard lock(mutex_);
        // The node's links went with the daemon; the loopback's readers stay.
        primaryClients_.clear();
        if (events_.deviceLost) {
            events_.deviceLost(reason);
        }
    };
    primaryEvents.formatRequested = [this](std::int64_t index, std::optional<MediaTime> duration) {
        std::lock_guard lock(mutex_);
        if (events_.formatRequested) {
            events_.formatRequested(index, duration);
        }
    };
    primary_.setEvents(std::move(primaryEvents));
}

std::vector<VirtualCameraSystem::Client> CameraSystemWithLoopback::streamingClients() const {
    std::vector<Client> clients = primary_.streamingClients();
    for (Client& reader : loopback_.readers()) {
        clients.push_back(std::move(reader));
    }
    return clients;
}

void CameraSystemWithLoopback::announce(const std::vector<Client>& primaryClients) {
    // Callers hold mutex_, so the receiver must not call setEvents() from inside this call.
    if (!events_.clientsChanged) {
        return;
    }
    std::vector<Client> clients = primaryClients;
    for (Client& reader : loopback_.readers()) {
        clients.push_back(std::move(reader));
    }
    events_.clientsChanged(clients);
}

std::error_code CameraSystemWithLoopback::send(const core::PixelBuffer& frame,
                                               std::int64_t hostTimeNanoseconds) {
    const std::error_code nobody(EAGAIN, std::generic_category());
    std::error_code failure;
    bool taken = false;
    // With EAGAIN from the primary and success from the loopback, the result is success; with EIO
    // from the primary and success from the loopback, it is EIO. A reader that leaves between
    // hasReaders() and send() yields EAGAIN, which does not count as a failure.
    auto note = [&](const std::error_code& result) {
        if (!result) {
            taken = true;
        } else if (result != nobody && !failure) {
            failure = result;
        }
    };
    // A sink nobody reads is not asked: the node without a link has no size to check against.
    if (!primary_.streamingClients().empty()) {
        note(primary_.send(frame, hostTimeNanoseconds));
    }
    if (loopback_.hasReaders()) {
        note(loopback_.send(frame));
    }
    if (failure) {
        return failure;
    }
    return taken ? std::error_code{} : nobody;
}

}  // namespace dorediz::camera
