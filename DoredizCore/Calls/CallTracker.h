#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/system/Clock.h"

namespace dorediz::core {

// Decides, from observations taken about once a second, when a video call starts, stops,
// resumes and ends, and when listening to it should start or stop. No clock of its own: the
// caller passes the time and the facts on each tick and carries out the returned events.
class CallTracker {
  public:
    using Time = platform::Clock::WallTime;

    enum class CameraHolder { nobody, callApp, unknownApp };

    struct Event {
        enum class Kind {
            callEnded,
            startListening,
            stopListening,
            callStarted,
            callResumed,
            forgetSession
        };
        Kind kind;
        double seconds = 0;  // callEnded only: from the call's start to now

        static Event callEnded(double seconds) { return {Kind::callEnded, seconds}; }
        static Event startListening() { return {Kind::startListening}; }
        static Event stopListening() { return {Kind::stopListening}; }
        static Event callStarted() { return {Kind::callStarted}; }
        static Event callResumed() { return {Kind::callResumed}; }
        static Event forgetSession() { return {Kind::forgetSession}; }
        bool operator==(const Event&) const = default;
    };

    static constexpr double engageDelay = 15;
    static constexpr double releaseGrace = 60;
    static constexpr double callEndGrace = 15;
    static constexpr double quietTimeout = 120;
    static constexpr double rejoinWindow = 600;

    std::vector<Event> tick(CameraHolder camera, bool listening, bool listeningStarting,
                            bool autoListen, bool callAppAudioActive,
                            const std::optional<std::string>& consumer, Time now);

    void heard(Time at) { lastHeardAt_ = at; }
    void userStopped() { autoSuppressed_ = true; }

    bool callOn() const { return callStartedAt_.has_value(); }
    bool rejoinOpen() const { return stoppedAt_.has_value(); }
    std::optional<std::string> consumer() const {
        return cameraConsumer_ ? cameraConsumer_ : callConsumer_;
    }

    const std::optional<Time>& callStartedAt() const { return callStartedAt_; }
    bool cameraEngaged() const { return cameraEngaged_; }
    CameraHolder holder() const { return holder_; }
    bool inCall() const { return inCall_; }

    bool operator==(const CallTracker&) const = default;

  private:
    // Forgets the running or stopped call.
    void dropCall();
    void clearCall(std::vector<Event>& events);
    void startCall(Time now, std::vector<Event>& events);
    void endCall(Time now, std::vector<Event>& events);
    void dropHolding();

    std::optional<Time> callStartedAt_;
    bool cameraEngaged_ = false;
    CameraHolder holder_ = CameraHolder::nobody;
    bool inCall_ = false;
    std::optional<Time> heldSince_;
    std::optional<Time> releasedAt_;
    bool listening_ = false;
    std::optional<Time> listeningStartedAt_;
    bool sessionStarting_ = false;
    bool listenedThisCall_ = false;
    std::optional<Time> stoppedAt_;
    std::optional<Time> lastHeardAt_;
    bool autoSuppressed_ = false;
    bool autoAttempted_ = false;
    bool sawCallApp_ = false;
    std::optional<Time> callAppGoneSince_;
    std::optional<std::string> callConsumer_;
    std::optional<std::string> cameraConsumer_;
};

}  // namespace dorediz::core
