#pragma once

// The engine of the practice call: plays the script step by step on the clip player, waits
// for the person (camera switch, cue on camera, an answer said out loud), takes what the
// microphone hears, moves the practice agenda and reports each beat. Main thread only;
// every wait runs on the app's clock. One per practice call.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DoredizAgent/Calls/PracticeCaptions.h"
#include "DoredizAgent/Calls/PracticeScript.h"
#include "DoredizAgent/Calls/TranscriptLine.h"
#include "dorediz/Model/Services.h"
#include "dorediz/Onboarding/Practice/PracticePlayback.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Observable.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::model {
class AppModel;
}

namespace dorediz::practice {

class PracticeCallModel final : public model::PracticeCall {
  public:
    using Script = agent::PracticeScript;
    using Beat = Script::Beat;
    using Wait = Script::Wait;
    using Look = Script::Look;
    using WallTime = platform::Clock::WallTime;

    enum class Phase { ringing, live, ended };

    struct Size {
        double width = 0;
        double height = 0;
        bool operator==(const Size&) const = default;
    };

    static constexpr platform::Clock::Duration ringTime = std::chrono::milliseconds(1600);
    static constexpr platform::Clock::Duration tick = std::chrono::milliseconds(40);
    static constexpr platform::Clock::Duration lookTime = std::chrono::milliseconds(3500);

    struct Options {
        std::unique_ptr<PracticePlayback> player;  // none: the real player over `folder`
        std::optional<std::vector<Script::Step>> steps;  // none: the practice script
        std::filesystem::path folder;  // clips and captions; empty: the bundled ones
        std::function<void(const std::string&)> log;  // none: the system log
    };

    PracticeCallModel(model::AppModel& app, std::optional<std::string> staticCueID, Options options = {});
    ~PracticeCallModel() override;
    PracticeCallModel(const PracticeCallModel&) = delete;
    PracticeCallModel& operator=(const PracticeCallModel&) = delete;

    // Once per model: the idle loop, the app's practice call when listening, then the script.
    void start(bool listening);
    // Stops early: no phase change, no beat report, no onFinished.
    void end();
    void heard(const agent::TranscriptLine& line) override;

    // --- model::PracticeCall, for the app model.
    bool isRunning() const override { return running_; }
    bool onDoredizCamera() const override { return doredizCamera(); }
    void setWidgetSize(double width, double height) override { widgetSize.set({width, height}); }

    // --- Published.
    platform::Observable<Phase> phase{Phase::ringing};
    platform::Observable<std::string> coach;
    platform::Observable<Beat> beat;
    platform::Observable<std::optional<Wait>> waiting;
    platform::Observable<std::string> caption;
    platform::Observable<bool> vudaSpeaking{false};
    platform::Observable<std::string> heardText;  // `heard`: the answer taken in this wait
    platform::Observable<std::optional<Look>> look;
    platform::Observable<bool> doredizCamera{false};  // the mock call shows the Dorediz Camera
    platform::Observable<bool> cannotHear{false};
    platform::Observable<std::optional<WallTime>> connectedAt;
    platform::Observable<Size> widgetSize;

    // --- Written from outside.
    // The coach panel's Skip while a wait is current.
    void requestSkip() { skipRequested_ = true; }
    bool skipRequested() const { return skipRequested_; }
    // The window's camera menu picked the virtual camera.
    void switchCamera();
    std::function<void()> onFinished;

    PracticePlayback& player() { return *player_; }
    const std::optional<std::string>& staticCueID() const { return staticCueID_; }
    // Vuda's caption intervals so far, on the wall clock.
    const std::vector<std::pair<WallTime, WallTime>>& vudaWindows() const { return vudaWindows_; }

  private:
    enum class Outcome { done, skipped, missing };
    struct HeardLine {
        std::string id;
        std::string text;
    };

    platform::Task<void> run(platform::CancelToken token);
    platform::Task<void> play(std::string name, std::optional<Script::Move> move, platform::CancelToken token);
    platform::Task<Outcome> pause(Wait wait, platform::CancelToken token);
    // Checks at once and then every `interval` until the check gives an outcome; skipped
    // when cancelled.
    platform::Task<Outcome> pollEvery(platform::Clock::Duration interval, std::function<std::optional<Outcome>()> check,
                                      platform::CancelToken token);
    platform::Task<Outcome> waitForCamera(platform::CancelToken token);
    platform::Task<Outcome> waitForCue(platform::CancelToken token);
    platform::Task<Outcome> waitForSpeech(platform::CancelToken token);
    platform::Task<void> clearLookLater(platform::CancelToken token);
    void finish();
    void finishWindow();
    void send(std::optional<Look> value, bool held);
    void apply(const Script::Move& move);
    void moveAgenda(const Script::Item& item);
    void refreshHeard();
    std::string joinedHeard() const;
    void reportBeat();
    void reportMediaFailure(const std::string& reason);
    std::optional<std::string> cueName() const;
    bool cueExists() const;
    std::vector<agent::PracticeCaption> captions(const std::string& name) const;
    bool listening() const;
    WallTime now() const;

    model::AppModel& app_;
    platform::Clock& clock_;
    std::optional<std::string> staticCueID_;
    std::unique_ptr<PracticePlayback> player_;
    std::vector<Script::Step> steps_;
    std::filesystem::path folder_;
    std::function<void(const std::string&)> log_;
    bool running_ = false;

    platform::Lifetime lifetime_;
    std::optional<platform::Task<void>> runTask_;
    platform::CancelSource runCancel_;
    bool skipRequested_ = false;
    std::vector<std::pair<WallTime, WallTime>> vudaWindows_;
    std::optional<WallTime> captionStartedAt_;
    std::vector<HeardLine> heardLines_;
    WallTime lastHeardAt_ = WallTime::min();
    std::optional<platform::Task<void>> lookTask_;
    platform::CancelSource lookCancel_;
    bool answered_ = false;
    WallTime beatStartedAt_;
    bool beatSkipped_ = false;
};

}  // namespace dorediz::practice
