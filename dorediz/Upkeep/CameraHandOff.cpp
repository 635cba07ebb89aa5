// The hand-off before a running camera service of another build is replaced: the camera
// helper stops the old process (or gives it its time to go) before the new one starts, and
// what was seen on the way becomes the swap report.

#include <fmt/format.h>

#include "DoredizCore/Control/ActivityReader.h"
#include "DoredizCore/Control/BackgroundReport.h"
#include "dorediz/Upkeep/SystemExtensionManager.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::upkeep {

namespace {

// A time that was not measured prints as "-", so a measured 0 still reads as "0".
template <typename T>
std::string numberOrDash(const std::optional<T>& value) {
    return value ? std::to_string(*value) : "-";
}

}  // namespace

// Logged before the helper is run, so the line is already out while the hand-off blocks. A missing
// version leaves its place in the text empty.
std::string SystemExtensionManager::handOffStartLine(const CameraSwapReport& report) {
    return fmt::format(
        "camera hand-off: the new camera service replaces {} with {}; clients {}, background {}",
        report.from.value_or(""), report.to.value_or(""), report.clients, report.background);
}

std::string SystemExtensionManager::handOffOutcomeLine(const CameraSwapReport& report) {
    return fmt::format(
        "camera hand-off: {} (gone {} ms, bootout {} ms, {}); answering replace after {} ms",
        report.handoff, numberOrDash(report.handoffMs), numberOrDash(report.bootoutMs),
        report.detail.value_or(""), report.waitMs);
}

// Both returns answer replace: a missing hand-off or a failed helper never stops the replacement,
// it only changes what is reported. The helper call blocks, so this must not run on the main
// thread.
ReplacementAction SystemExtensionManager::handOffThenReplace(
    const std::weak_ptr<const ManagerLink>& weak, const ServiceRequest& request,
    const InstalledCopy& existing, const InstalledCopy& replacement) {
    // Holds its own reference to the hand-off, so the link is released again before the blocking
    // call and is not kept alive by it.
    std::shared_ptr<const ManagerLink::HandOff> handOff;
    if (const std::shared_ptr<const ManagerLink> link = weak.lock()) {
        handOff = link->handOff;
    }
    if (!handOff) {
        return ReplacementAction::replace;
    }
    platform::Clock& clock = *handOff->clock;
    // 1, 2.
    const platform::Clock::TimePoint start = clock.uptime();
    const core::ActivityReader reader(handOff->activity, std::chrono::seconds(3));
    // Wall time, to be compared with launchedAt; the wait itself is measured between two uptime
    // readings.
    const platform::Clock::WallTime now = clock.now();
    const core::ActivityState state = reader.read(now);
    // 3.
    CameraSwapReport report;
    report.from = existing.bundleVersion;
    report.to = replacement.bundleVersion;
    if (state.presence) {
        report.oldPid = state.presence->pid;
    }
    // A stale state no longer vouches for its clients, so they count as 0. The pid and the
    // background state are taken over even then.
    report.clients = state.stale ? 0 : state.clientCount;
    report.background =
        state.background ? std::string(core::rawValue(state.background->state)) : "none";
    // Wall time can be set back: a clock now 5 s before launchedAt gives 0, not -5.
    report.secondsSinceLaunch = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(now - handOff->launchedAt).count());
    // 4.
    handOff->log(handOffStartLine(report));
    // 5. Blocks this queue only.
    const model::CameraHelper::Outcome outcome = handOff->helper->run(
        core::CameraHelperRequest::Op::handoff, model::CameraHelper::handOffLimit);
    if (outcome.result) {
        report.handoff = std::string(core::rawValue(outcome.result->outcome));
        report.handoffMs = outcome.result->goneMs;
        report.bootoutMs = outcome.result->bootoutMs;
        report.detail = outcome.result->detail;
    } else {
        // Without a result the reason takes the place of the detail, and the two times are not
        // filled in.
        report.handoff = "unavailable";
        report.detail = outcome.reason;
    }
    // 6.
    report.waitMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.uptime() - start).count();
    // 7.
    handOff->log(handOffOutcomeLine(report));
    // 8.
    platform::MainThread::post([weak, request, report] {
        // The manager may have gone while the helper ran or the task waited, so the link is locked
        // anew and the note dropped if either is missing.
        const std::shared_ptr<const ManagerLink> link = weak.lock();
        if (link && link->manager) {
            link->manager->noteReplacing(request, report);
        }
    });
    // 9.
    return ReplacementAction::replace;
}

// Runs as a posted main-thread task, so the replace answer may be returned before this is
// recorded. A second note under the same request id overwrites the earlier report.
void SystemExtensionManager::noteReplacing(const ServiceRequest& request,
                                           const CameraSwapReport& report) {
    setStatus("Replacing camera service " + report.from.value_or("") + " with " +
              report.to.value_or("") + ".");
    replacing_.insert(request.id());
    swaps_[request.id()] = report;
}

}  // namespace dorediz::upkeep
