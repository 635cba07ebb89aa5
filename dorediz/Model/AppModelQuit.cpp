// The quit report, the telemetry flush before exit, and the call clock.
#include <fmt/format.h>

#include <cmath>

#include "dorediz/Model/AppModel.h"

namespace dorediz::model {

std::vector<std::string> AppModel::runningFlows() const {
    std::vector<std::string> running;
    const AgentSession& session = *services_.agent;
    if (session.isBusy() || session.readingFiles() > 0) {
        running.push_back("agent_turn");
    }
    if (session.isBuildingDeck()) {
        running.push_back("deck_build");
    }
    if (const std::optional<std::string> flow = services_.driveImport->runningFlow()) {
        running.push_back(*flow);
    }
    return running;
}

QuitReport AppModel::quitReport(QuitReport::Reason reason, std::vector<std::string> running) const {
    QuitReport report;
    report.reason = reason;
    report.windowOpen = mainWindow().has_value() && windowVisible_;
    const bool signedIn = account().kind == AccountState::Kind::signedIn;
    const Onboarding& tour = *services_.onboarding;
    if (!report.windowOpen) {
        report.place = "none";
    } else if (!signedIn || tour.stage() != OnboardingStage::done) {
        // The install place is always a proper one on Linux: the package or the build tree.
        report.place = "onboarding";
    } else {
        report.place = std::string(rawValue(page()));
    }
    if (signedIn && tour.stage() != OnboardingStage::done) {
        const std::optional<platform::Clock::WallTime> entered = tour.stepEnteredAt();
        const double seconds =
            entered ? std::chrono::duration<double>(clock_.now() - *entered).count() : 0.0;
        report.onboardingStep =
            QuitReport::OnboardingStep{std::string(stageWord(tour.stage())), std::llround(seconds)};
    }
    if (const std::optional<platform::Clock::WallTime> launched = services_.telemetry->launchedAt()) {
        report.uptimeSeconds =
            std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - *launched).count();
    }
    report.inCall = callStartedAt().has_value();
    report.running = std::move(running);
    return report;
}

platform::Task<void> AppModel::quitting(QuitReport::Reason reason) {
    std::vector<std::string> running = runningFlows();
    services_.driveImport->abandon("quit");
    const QuitReport report = quitReport(reason, std::move(running));
    send(events::AppQuit{report});
    // No cue shows once the app has quit: the overlay host ends beside the flush, not after it.
    overlayEngine().setEnabled(false);

    // Let the analytics client send its queue.
    co_await services_.telemetry->flushBeforeExit(quitFlushLimit);
}

std::string AppModel::callElapsed(platform::Clock::WallTime at) const {
    const std::optional<platform::Clock::WallTime> start = callStartedAt();
    if (!start) {
        return "0:00";
    }
    long long s = std::chrono::duration_cast<std::chrono::seconds>(at - *start).count();
    if (s < 0) {
        s = 0;
    }
    return fmt::format("{}:{:02}", s / 60, s % 60);
}

}  // namespace dorediz::model
