/*
 * Keeps the camera service's current state on a serial queue and turns it into a fresh document on
 * each write. The public setters post a closure that changes a field and, where the change matters
 * to readers, calls write(). markActive() starts a heartbeat that rewrites the document until
 * markInactive() or stop() ends it. The client list and the format are not stored: write() asks
 * the two providers for them while streaming. After stop() has run, write() does nothing.
 */
#include "camera-extension/Extension/ActivityStore.h"

#include <unistd.h>

#include "DoredizCore/Control/DoredizControlFolder.h"
#include "camera-extension/Extension/CacheRoute.h"
#include "camera-extension/Extension/CameraConstants.h"
#include "camera-extension/Extension/ExtensionLog.h"

namespace dorediz::camera {

namespace {

// Gives -1 for an absent number, for the log line in setBackground().
std::string optionalNumber(const std::optional<std::int64_t>& value) {
    return std::to_string(value.value_or(-1));
}

}  // namespace

// An empty route option falls back to cacheRoute(). The clock is read once for presence_, so each
// document from this store carries the same start time.
ActivityStore::ActivityStore(Options options, platform::Clock& clock)
    : clock_(clock),
      url_(std::move(options.url)),
      route_(options.route ? std::move(options.route) : RouteFunction(cacheRoute)),
      written_(std::move(options.written)),
      presence_{std::move(options.version), options.pid, clock.now()},
      queue_("com.revudizer.dorediz.extension.activity", platform::QueuePriority::utility, clock) {}

ActivityStore::~ActivityStore() {
    // The heartbeat belongs to the queue, so it is cancelled there. The shutdown follows while the
    // fields that queued closures use still exist.
    queue_.sync([this] { stopHeartbeat(); });
    queue_.shutdown();
}

ActivityStore& ActivityStore::shared() {
    // Built on the first call. The two null options mean the default cacheRoute() and no listener
    // for written documents.
    static ActivityStore store(Options{core::DoredizControlFolder::activityURL(),
                                       std::string(CameraConstants::buildVersion()),
                                       static_cast<std::int32_t>(::getpid()), nullptr, nullptr});
    return store;
}

void ActivityStore::stop() {
    queue_.sync([this] {
        if (stopped_) {
            return;
        }
        activeClientCount_ = 0;
        streamStatus_.reset();
        overlay_.reset();
        stopHeartbeat();
        write(false);
        // Set after the last write, because write() returns early once this is true.
        stopped_ = true;
    });
}

void ActivityStore::flush() {
    queue_.sync([] {});
}

void ActivityStore::announceLaunch() {
    queue_.async([this] {
        ExtensionLog::activity().info("Extension {} running as pid {}.",
                                      presence_.version.value_or("?"), presence_.pid);
        write(false);
    });
    for (auto delay : {firstRewrite, secondRewrite}) {
        // The state is read when the timer fires, not when it is set: a client that started 3 s
        // after launch is reported as active by the 5 s rewrite.
        queue_.after(delay, [this] { write(activeClientCount_ > 0); });
    }
}

void ActivityStore::setStreamingClientsProvider(ClientsProvider provider) {
    queue_.async([this, provider = std::move(provider)]() mutable {
        // write() calls the provider on this queue, so the swap cannot happen during a call. An
        // empty function turns the provider off.
        clientsProvider_ = std::move(provider);
    });
}

void ActivityStore::setFormatProvider(FormatProvider provider) {
    queue_.async([this, provider = std::move(provider)]() mutable {
        formatProvider_ = std::move(provider);
    });
}

void ActivityStore::markActive(int clientCount) {
    queue_.async([this, clientCount] {
        if (stopped_) {
            return;
        }
        // At least 1, since the other methods take a count above 0 to mean streaming.
        // markActive(0) therefore still reports one client.
        activeClientCount_ = std::max(clientCount, 1);
        write(true);
        startHeartbeat();
    });
}

void ActivityStore::markInactive() {
    queue_.async([this] {
        activeClientCount_ = 0;
        streamStatus_.reset();
        overlay_.reset();
        stopHeartbeat();
        write(false);
    });
}

void ActivityStore::formatChanged() {
    queue_.async([this] {
        // The format appears only in active documents, so a change while idle needs no write.
        if (activeClientCount_ > 0) {
            write(true);
        }
    });
}

void ActivityStore::setStreamStatus(std::optional<std::string> status) {
    queue_.async([this, status = std::move(status)]() mutable {
        // An unchanged status causes no write. One set while idle is kept and appears in the next
        // active document.
        if (status == streamStatus_) {
            return;
        }
        streamStatus_ = std::move(status);
        if (activeClientCount_ > 0) {
            write(true);
        }
    });
}

void ActivityStore::noteOverlay(bool visible) {
    queue_.async([this, visible] {
        // Within a streaming period the report only moves from hidden to visible. A first false
        // stores {true, false}, a later true makes it {true, true}, and each call after that is
        // dropped. markInactive() and stop() clear it.
        if (overlay_ && (!visible || overlay_->visible)) {
            return;
        }
        overlay_ =
            core::ActivityDocument::OverlayReport{true, visible || (overlay_ && overlay_->visible)};
        if (activeClientCount_ > 0) {
            write(true);
        }
    });
}

void ActivityStore::setBackground(std::optional<core::BackgroundReport> report) {
    if (report) {
        // The route is asked on the caller's thread, before posting, so it belongs to the moment
        // of the report. It also takes part in the comparison below: a changed route alone makes
        // the report new.
        report->cache = std::string(route_());
    }
    queue_.async([this, report = std::move(report)]() mutable {
        if (report == background_) {
            return;
        }
        background_ = std::move(report);
        if (background_) {
            const core::BackgroundReport& r = *background_;
            ExtensionLog::camera().info(
                "Background: {} {}, load {} ms, p50 {:f} ms, p95 {:f} ms, Neural Engine ops {}, "
                "other {}, fallback {}, cache {}.",
                r.model.value_or("no model"), core::rawValue(r.state), optionalNumber(r.loadMs),
                r.p50Ms.value_or(-1.0), r.p95Ms.value_or(-1.0), optionalNumber(r.neuralEngineOps),
                optionalNumber(r.otherOps), r.fallback.value_or("none"), r.cache.value_or("?"));
        }
        // The background report is part of idle documents too, so it is written whether or not a
        // client streams.
        write(activeClientCount_ > 0);
    });
}

void ActivityStore::setCameraAccess(core::CameraAccessReport report) {
    queue_.async([this, report = std::move(report)]() mutable {
        if (cameraAccess_ && *cameraAccess_ == report) {
            return;
        }
        cameraAccess_ = std::move(report);
        write(activeClientCount_ > 0);
    });
}

// Must run on the queue, as it reads the fields without a lock. An idle document has a client
// count of 0 and no status, clients, overlay or format, while camera access, presence and
// background are in both kinds. A failed write is logged and passed to the listener; the next
// write starts afresh from the current fields.
void ActivityStore::write(bool active) {
    if (stopped_) {
        return;
    }
    const auto now = clock_.now();
    core::ActivityDocument document;
    document.active = active;
    document.clientCount = active ? activeClientCount_ : 0;
    document.updatedAt = now;
    document.heartbeatAt = now;
    if (active) {
        document.streamStatus = streamStatus_;
        if (clientsProvider_) {
            document.clients = clientsProvider_();
        }
        document.overlay = overlay_;
        if (formatProvider_) {
            document.format = formatProvider_();
        }
    }
    document.cameraAccess = cameraAccess_;
    document.presence = presence_;
    document.background = background_;
    const std::error_code error = document.write(url_);
    if (error) {
        ExtensionLog::activity().error("Failed to write activity.json: {}", error.message());
    }
    if (written_) {
        written_(document, error);
    }
}

void ActivityStore::startHeartbeat() {
    if (heartbeat_) {
        return;
    }
    // The optional must hold a handle before armHeartbeat() assigns through it. Holding one also
    // marks the heartbeat as on, which keeps a repeated markActive() from starting a second chain.
    heartbeat_.emplace();
    armHeartbeat();
}

void ActivityStore::armHeartbeat() {
    *heartbeat_ = queue_.after(heartbeatInterval, [this] {
        // Empty once stopHeartbeat() has run; returning here ends the chain.
        if (!heartbeat_) {
            return;
        }
        write(true);
        // Each firing arms the next after its write, so the interval counts from the end of one
        // write and heartbeats never pile up.
        armHeartbeat();
    });
}

void ActivityStore::stopHeartbeat() {
    if (heartbeat_) {
        heartbeat_->cancel();
        heartbeat_.reset();
    }
}

}  // namespace dorediz::camera
