// The service manager's answers to the camera-service manager, on the main thread, and the
// relay that brings an activation's answers there.

#include "DoredizCore/Watches/ExtensionLaunchWatch.h"
#include "dorediz/Upkeep/SystemExtensionManager.h"
#include "dorediz/Upkeep/SystemctlRequests.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::upkeep {

namespace {

// The log's form of an error: domain "file", code 13 and description "denied" give "file 13:
// denied".
std::string failureText(const RequestError& error) {
    return error.domain + " " + std::to_string(error.code) + ": " + error.description;
}

// What the window says of a failed addition: what happened and what to do. The tool's own
// words go to the log.
std::string plainFailure(const RequestError& error) {
    if (error.domain == "file") {
        return "dorediz couldn’t write the camera service’s settings in your home folder. Make room or fix its "
               "permissions, then try again.";
    }
    // The code counts only together with its domain, as the same number from another domain can
    // mean something else.
    if (error.code == SystemctlRequests::notRunningCode && error.domain == SystemctlRequests::domain) {
        return "The camera service didn’t come up in time. Try again in a moment.";
    }
    return "Your session wouldn’t start the camera service. Try again; if it keeps failing, the system log says "
           "why.";
}

}  // namespace

// Takes the answer to a recheck or a probe. Either one records an enabled copy it can accept; only
// a probe sent with the intent to activate goes on to install, hold the swap or report the camera
// as not added.
void SystemExtensionManager::foundProperties(const ServiceRequest& request,
                                             const std::vector<InstalledCopy>& copies) {
    noteHost();
    // 1.
    bool activating = false;
    // Matched by id, which a copy of the request keeps. The pending request is cleared before
    // anything else, so a second answer to it, like one to a request no longer pending, matches
    // neither branch and changes nothing.
    if (recheckRequest_ && recheckRequest_->id() == request.id()) {
        recheckRequest_.reset();
        isRechecking.set(false);
    } else if (probeRequest_ && probeRequest_->id() == request.id()) {
        probeRequest_.reset();
        activating = probeIntent_ == ProbeIntent::activate;
    } else {
        return;
    }
    // 2.
    std::vector<InstalledCopy> enabled;
    for (const InstalledCopy& copy : copies) {
        // A copy that is installed but not enabled counts as absent from here on.
        if (copy.isEnabled) {
            enabled.push_back(copy);
        }
    }
    const std::optional<std::string> embedded = embeddedVersion();
    // 3.
    if (!enabled.empty()) {
        const InstalledCopy* accepted = nullptr;
        // An exact match wins wherever it stands in the list: with "42" embedded and "41", "42"
        // enabled, "42" is taken. When the embedded version is unknown, the first enabled copy is
        // accepted.
        for (const InstalledCopy& copy : enabled) {
            if (!embedded || copy.bundleVersion == *embedded) {
                accepted = &copy;
                break;
            }
        }
        // Tried only when no exact match was found. There is no break here or in the next loop,
        // but the test of accepted keeps the first hit.
        for (const InstalledCopy& copy : enabled) {
            if (!accepted && core::ExtensionLaunchWatch::build(copy.bundleVersion, embedded)) {
                accepted = &copy;
            }
        }
        // Accepts the older build whose replacement was already put off in step 6, so a later
        // answer does not weigh the same swap again.
        for (const InstalledCopy& copy : enabled) {
            if (!accepted && cameraWaiting() && copy.bundleVersion == *cameraWaiting()) {
                accepted = &copy;
            }
        }
        if (accepted) {
            activeVersion_ = accepted->bundleVersion;
            // Health is read before the call changes anything: the first argument is true only
            // when the camera was still being installed or waiting for approval. Nothing was
            // replaced by merely finding a copy, hence false.
            noteExtensionActive(health() == Health::installing || health() == Health::needsApproval,
                                false);
            return;
        }
    }
    // 4.
    if (!activating) {
        // A recheck, or a probe with another intent, that found no acceptable copy ends here and
        // leaves health and status as they were.
        return;
    }
    // 5. A camera the app runs itself was added before: it starts again with the app.
    if (enabled.empty() && cameraHost() == CameraHost::app) {
        install();
        return;
    }
    if (enabled.empty()) {
        health.set(Health::needsApproval);
        setStatus("Dorediz Camera isn’t added yet.");
        return;
    }
    // 6. The first enabled copy is the one running.
    const InstalledCopy running = enabled.front();
    // The running copy is kept only when no activation is pending and holdsCameraSwap is set and
    // says so; in every other case the embedded build is installed over it at once.
    if (!activationRequests_.empty() || !holdsCameraSwap || !holdsCameraSwap()) {
        install();
        return;
    }
    activeVersion_ = running.bundleVersion;
    // Holds the build that runs, not the one that waits: with "41" running and "42" embedded it
    // becomes "41", which is what the last loop of step 3 compares with.
    cameraWaiting.set(running.bundleVersion);
    activationRequests_.clear();
    health.set(Health::active);
    setStatus("Dorediz Camera is running.");
    setStatus("Dorediz Camera " + running.bundleVersion + " runs; " +
              embedded.value_or("the new one") +
              " waits for no call app it was used in to be open.");
}

void SystemExtensionManager::requestNeedsUserApproval(const ServiceRequest& request) {
    noteHost();
    // An answer to a pending removal must not change health, which here speaks of adding the
    // camera.
    if (deactivationRequest_ && deactivationRequest_->id() == request.id()) {
        return;
    }
    // A user service needs no one's approval; a masked unit is the person's own block.
    health.set(Health::needsApproval);
    setStatus(
        "Dorediz Camera is blocked for your account (systemctl --user unmask dorediz-camera).");
}

// Reports the end of a swap at most once; a null outcome means success. Requests that have no
// entry in swaps_ pass through without effect, so callers need not check first.
void SystemExtensionManager::takeSwap(const ServiceRequest& request, const std::string* outcome) {
    const auto found = swaps_.find(request.id());
    if (found == swaps_.end()) {
        return;
    }
    // Copied and erased before the callback: the erase would leave a reference dangling, and
    // whatever onCameraSwap starts finds the entry already gone.
    const CameraSwapReport report = found->second;
    swaps_.erase(found);
    if (onCameraSwap) {
        onCameraSwap(report, outcome ? std::optional<std::string>(*outcome) : std::nullopt);
    }
}

void SystemExtensionManager::didFinishWithResult(const ServiceRequest& request, int result) {
    noteHost();
    if (deactivationRequest_ && deactivationRequest_->id() == request.id()) {
        deactivationRequest_.reset();
        health.set(Health::needsApproval);
        setStatus("Dorediz Camera extension removed.");
        return;
    }
    // 1.
    const auto matches = [&](const std::shared_ptr<ServiceRequest>& r) {
        return r->id() == request.id();
    };
    // Asked before the erase below, which would make it false for each request.
    const bool wasActivation =
        std::any_of(activationRequests_.begin(), activationRequests_.end(), matches);
    // The erase returns how many ids it removed, so this is true only if the id was put in
    // replacing_ earlier, as actionForReplacing does.
    const bool wasReplacement = replacing_.erase(request.id()) > 0;
    std::erase_if(activationRequests_, matches);
    // 2, 3. A user service never finishes after a restart, so every other result is named.
    if (result != 0) {
        environment_.cameraUpdateLog("camera service request finished: " + std::to_string(result));
        setStatus("The camera service didn’t start. Try again.");
        // A result of 3 is reported as "other_3", which keeps it apart from the "failed:" outcomes
        // of didFailWithError.
        const std::string outcome = "other_" + std::to_string(result);
        takeSwap(request, &outcome);
        return;
    }
    // 4.
    activationRequests_.clear();
    if (wasActivation) {
        // The activation carried the embedded build, so that is now the active one and no older
        // build is kept waiting. If the embedded version can't be read, both values stay as they
        // were.
        if (const std::optional<std::string> embedded = embeddedVersion()) {
            activeVersion_ = embedded;
            cameraWaiting.set(std::nullopt);
        }
    }
    noteExtensionActive(wasActivation, wasReplacement);
    // 5.
    takeSwap(request, nullptr);
}

void SystemExtensionManager::didFailWithError(const ServiceRequest& request,
                                              const RequestError& error) {
    noteHost();
    // 1.
    replacing_.erase(request.id());
    const std::string outcome = "failed:" + error.domain + ":" + std::to_string(error.code);
    takeSwap(request, &outcome);
    // 2.
    if (recheckRequest_ && recheckRequest_->id() == request.id()) {
        recheckRequest_.reset();
        isRechecking.set(false);
        return;
    }
    // 3.
    if (deactivationRequest_ && deactivationRequest_->id() == request.id()) {
        deactivationRequest_.reset();
        environment_.cameraUpdateLog("camera service removal failed: " + failureText(error));
        setStatus("Dorediz Camera couldn’t be removed. Try again; if it keeps failing, the system log says why.");
        return;
    }
    // 4.
    if (probeRequest_ && probeRequest_->id() == request.id()) {
        probeRequest_.reset();
        // With the intent to activate, a failed probe is shown like one that found no copy; with
        // another intent it changes nothing the person sees.
        if (probeIntent_ == ProbeIntent::activate) {
            health.set(Health::needsApproval);
            setStatus("Dorediz Camera isn’t added yet.");
        }
        return;
    }
    // 5.
    std::erase_if(activationRequests_, [&](const std::shared_ptr<ServiceRequest>& r) {
        return r->id() == request.id();
    });
    // The newer activation's own answer will decide health and status. With none left to answer,
    // even a superseded request counts as a failure.
    if (error.code == ServiceRequest::supersededCode && !activationRequests_.empty()) {
        return;
    }
    health.set(Health::failed);
    environment_.cameraUpdateLog("camera service request failed: " + failureText(error));
    setStatus(plainFailure(error));
}

ReplacementAction SystemExtensionManager::actionForReplacing(const ServiceRequest& request,
                                                             const InstalledCopy& existing,
                                                             const InstalledCopy& replacement) {
    setStatus("Replacing extension " + existing.bundleVersion + " with " +
              replacement.bundleVersion + ".");
    // Remembered until this request ends, so didFinishWithResult can tell noteExtensionActive that
    // a running copy was replaced.
    replacing_.insert(request.id());
    return ReplacementAction::replace;
}

// --- The relay.

void ActivationRelay::hop(
    const ServiceRequest& request,
    std::function<void(SystemExtensionManager&, const ServiceRequest&)> call) {
    // A copy: the service manager may let go of the request before the main thread runs this.
    std::weak_ptr<const ManagerLink> weak = manager_;
    // The link is locked only when the main thread gets here, so an answer that arrives after the
    // manager is gone is dropped. Both checks are needed: the link can outlive the manager and
    // then holds null.
    platform::MainThread::post([weak, request, call = std::move(call)]() {
        const std::shared_ptr<const ManagerLink> link = weak.lock();
        if (link && link->manager) {
            call(*link->manager, request);
        }
    });
}

void ActivationRelay::needsUserApproval(const ServiceRequest& request) {
    hop(request, [](SystemExtensionManager& manager, const ServiceRequest& r) {
        manager.requestNeedsUserApproval(r);
    });
}

void ActivationRelay::didFinish(const ServiceRequest& request, int result) {
    hop(request, [result](SystemExtensionManager& manager, const ServiceRequest& r) {
        manager.didFinishWithResult(r, result);
    });
}

void ActivationRelay::didFail(const ServiceRequest& request, const RequestError& error) {
    // The error is captured by value, as are the copies in foundProperties: the caller's reference
    // need not last until the main thread runs this.
    hop(request, [error](SystemExtensionManager& manager, const ServiceRequest& r) {
        manager.didFailWithError(r, error);
    });
}

void ActivationRelay::foundProperties(const ServiceRequest& request,
                                      const std::vector<InstalledCopy>& copies) {
    hop(request, [copies](SystemExtensionManager& manager, const ServiceRequest& r) {
        manager.foundProperties(r, copies);
    });
}

// Unlike the other answers this one returns a value, so it can't just be posted with hop. With the
// manager's link gone there is no one to ask and the replacement goes ahead; otherwise the static
// handOffThenReplace gets the weak link and its answer is returned.
ReplacementAction ActivationRelay::actionForReplacing(const ServiceRequest& request,
                                                      const InstalledCopy& existing,
                                                      const InstalledCopy& replacement) {
    if (manager_.expired()) {
        return ReplacementAction::replace;
    }
    return SystemExtensionManager::handOffThenReplace(manager_, request, existing, replacement);
}

}  // namespace dorediz::upkeep
