#pragma once

// The updater's questions answered for the app: scheduled checks and relaunches wait for calls
// to end, and every verified download goes to the update model, which installs it itself at a
// quiet moment. Main thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "DoredizCore/Control/ActivityReader.h"
#include "dorediz/Upkeep/UpdateFramework.h"
#include "platform/runtime/Sleep.h"

namespace dorediz::upkeep {

class UpdaterModel;

class UpdaterDelegate final : public UpdaterDelegateProtocol {
  public:
    static constexpr const char* errorDomain = "dorediz.Updater";
    static constexpr std::chrono::seconds postponeTick{30};

    // Reads the activity document at `activity` on `clock`'s time; the model, never owned,
    // is set right after.
    UpdaterDelegate(std::filesystem::path activity, platform::Clock& clock);

    void setModel(UpdaterModel* model) { model_ = model; }
    // The model goes first: later answers behave as if there were none.
    void modelGone() { model_ = nullptr; }

    std::optional<UpdateError> mayPerformCheck(UpdateCheck check) override;
    bool willInstallOnQuit(const UpdateItem& item, std::function<void()> installNow) override;
    void willInstall(const UpdateItem& item) override;
    bool shouldPostponeRelaunch(const UpdateItem& item, std::function<void()> resume) override;
    bool isCallInProgress() const;

    bool relaunchPostponed() const { return postponeTimer_.isPending(); }

  private:
    bool cameraActive() const;
    void armPostponeTimer(std::function<void()> resume);

    UpdaterModel* model_ = nullptr;
    core::ActivityReader activityReader_;
    platform::Clock& clock_;
    platform::MainTimer postponeTimer_;
};

}  // namespace dorediz::upkeep
