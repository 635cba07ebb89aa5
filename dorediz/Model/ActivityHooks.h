#pragma once

// The steps of the activity tick, kept apart from AppModel's own files. Internal to the model.

#include <optional>
#include <string>

#include "dorediz/Model/AppModel.h"

namespace dorediz::model {

struct ActivityHooks {
    static void construct(AppModel& model, ActivityParts parts);
    // One tick of the loop, and the timer for the next while the loop runs.
    static void tick(AppModel& model);

    // Reading: the activity document, refused when it is not our own regular file.
    static core::ActivityState read(const AppModel& model, platform::Clock::WallTime now);
    // Seconds since 1970 for the watchdogs; see ActivityFields::watchBaseWall.
    static double watchNow(const AppModel& model);
    static bool processGone(const AppModel& model, const core::ExtensionPresence& presence);
    static MacLoad machineLoad(const AppModel& model);
    static void cameraUpdate(const AppModel& model, const std::string& line);
    // Logged under "camera-update" first, then sent.
    static void sendCameraEvent(AppModel& model, const events::Event& event);
    static std::int64_t secondsSinceLaunch(const AppModel& model);

    // Launch watch, kick episodes, swaps (CameraWatch.cpp).
    static void watchExtensionLaunch(AppModel& model, const core::ActivityState& state);
    static void reportKickEpisode(AppModel& model, bool recovered, int kicks,
                                  std::optional<int> seconds,
                                  const std::optional<core::ExtensionPresence>& presence, bool alive);
    static void reportCameraSwap(AppModel& model, const CameraSwapReport& report,
                                 const std::string& result, int kicks, std::optional<double> seconds,
                                 const std::optional<std::string>& error);
    // Freeze watch and restart note.
    static void watchCameraFreeze(AppModel& model, const core::ActivityState& state, bool alive);
    static void reportFreezeEpisode(AppModel& model, bool recovered, int restarts, int seconds);
    static void noteCameraRestart(AppModel& model, const core::ActivityState& state,
                                  const std::optional<core::ExtensionPresence>& presence);

    // Reports (CameraReports.cpp).
    static std::optional<std::string> bundleID(const AppModel& model, const core::ActivityClient& client);
    static std::optional<std::string> canonicalConsumer(const AppModel& model,
                                                        const core::ActivityState& state,
                                                        const std::optional<std::string>& keeping);
    static void noteUsedCallApps(AppModel& model, const std::vector<core::ActivityClient>& clients);
    // The first list of used call applications, from what the tour knows; never over a stored one.
    static void seedUsedCallApps(AppModel& model, const std::vector<CallApp>& apps);
    static void reportCameraUse(AppModel& model, const core::ActivityState& state);
    static void reportOverlayOnCamera(AppModel& model, const core::ActivityState& state);
    static void reportExtensionHealth(AppModel& model, const core::ActivityState& state);
    static int liveCuesOnCamera(const AppModel& model);

    // The tracker's events (ActivityLoop.cpp).
    static void carryOut(AppModel& model, const core::CallTracker::Event& event,
                         const core::ActivityState& state, bool listening, bool startsListening,
                         platform::Clock::WallTime now);
};

}  // namespace dorediz::model
