#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "dorediz/Calls/Recording/CallFeedRecorder.h"
#include "dorediz/Calls/Recording/CuePictures.h"
#include "dorediz/Model/Services.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"

namespace dorediz::agent {
class CallRecord;
}

namespace dorediz::calls {

// Keeps a local record of each video call for internal accounts that switched recording on:
// one call record per call, fed with the composed page and its pictures, the camera facts,
// the conversation, the listening sessions and their clock, while the camera service records
// the clean video and the feed recorder what the call app receives. Nothing is uploaded.
// Owned by the application model; main thread only; every wait goes through the clock.
class CallRecorder final : public model::CallRecorder {
  public:
    static constexpr const char* internalKey = "telemetry.internal";
    static constexpr const char* accountKey = "callRecording.account";
    static constexpr platform::Clock::Duration pictureDelay = std::chrono::seconds(2);
    static constexpr double renewEvery = 5;
    static constexpr double clockEvery = 10;
    static constexpr std::size_t entriesLooked = 50;

    struct Environment {
        platform::Defaults* defaults = nullptr;  // required
        platform::Clock* clock = nullptr;        // default Clock::system()
        std::filesystem::path root;              // default CallRecordingRequest::directoryURL()
        std::filesystem::path page;              // default the composed page's folder
        std::filesystem::path overlayChannel;    // default OverlayFrameChannel::defaultURL()
        // Shows a folder; default the file manager over D-Bus, then xdg-open.
        std::function<void(const std::filesystem::path&)> showFolder;
    };

    explicit CallRecorder(Environment environment);
    ~CallRecorder() override;

    // --- The model's service.
    platform::Task<Kept> kept() override;
    void turn(bool on) override;
    void discard() override;
    void showInFolder() override;
    void accountChanged(const std::optional<std::string>& uid) override;
    bool sessionClosed(const std::string& session, const std::filesystem::path& folder) override;
    bool hasOpenRecord() const override { return record_ != nullptr; }
    std::filesystem::path pageFolder() const override { return page_; }
    void canvas(const std::string& manifest, const std::filesystem::path& page,
                const std::map<std::string, std::string>& names, double uptime) override;
    void note(const std::string& kind, const model::Properties& fields, double uptime) override;
    void callStarted(const model::Properties& about, const model::Properties& entries) override;
    void tick(const Camera& camera, const model::ListeningSession& listening,
              const model::Properties& entries) override;
    void finish(const model::Properties& outcome) override;
    void flushFinishedRecord() override;
    void finishForQuit() override;
    void pauseVideo() override;
    void resumeVideo() override;

    // The composed page settled: its "cues.json" becomes a canvas state of the open record.
    void composed();
    // The call tracker's end and resumption of the same call.
    void callEnded();
    void callResumed();

    const std::filesystem::path& root() const { return root_; }
    // The open record's folder; none without one.
    std::optional<std::filesystem::path> recordFolder() const;
    bool paused() const { return paused_; }
    bool pictureWaiting() const { return pictureWait_.isPending(); }
    const std::optional<std::string>& unpictured() const { return unpictured_; }
    // Waits for the pictures and feed work asked for so far, and the open record's writes.
    void flush();

  private:
    double uptime() const;
    void note(const std::string& type, agent::JSONValue::Object fields, double uptime);
    void changed(const std::string& state);
    void waitForPicture();
    void takePicture();
    void renew();
    std::function<void(const std::string&)> stateCallback();
    void chat(const model::Properties& entry, double now);

    platform::Defaults& defaults_;
    platform::Clock& clock_;
    const std::filesystem::path root_;
    const std::filesystem::path page_;
    const std::filesystem::path overlayChannel_;
    std::function<void(const std::filesystem::path&)> showFolder_;

    std::optional<std::string> account_;
    std::shared_ptr<agent::CallRecord> record_;
    std::shared_ptr<agent::CallRecord> lastFinished_;
    std::unique_ptr<CallFeedRecorder> feed_;
    std::map<std::string, std::shared_ptr<agent::CallRecord>> sessions_;
    std::set<std::string> discarded_;
    std::optional<Camera> camera_;
    double lastClockAt_ = 0;
    std::optional<std::string> clockedSession_;
    double renewedAt_ = 0;
    std::set<std::string> seenEntries_;
    bool paused_ = false;
    CuePictures pictures_;
    std::optional<std::string> unpictured_;
    platform::MainTimer pictureWait_;
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::calls
