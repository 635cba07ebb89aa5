#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "DoredizCore/Control/CameraHelperDocuments.h"
#include "platform/runtime/BlockingPool.h"
#include "platform/system/Clock.h"

namespace dorediz::model {

// The app's side of the camera helper (`dorediz-camera-helper`): one request document in the
// control folder's "camera-helper" folder, the helper run as a child process, and a bounded
// wait for the result that carries the request's id. Runs never overlap within the process.
class CameraHelper {
  public:
    static constexpr std::chrono::seconds handOffLimit{5};
    static constexpr std::chrono::seconds kickLimit{6};
    static constexpr std::chrono::milliseconds poll{5};

    struct Outcome {
        std::optional<core::CameraHelperResult> result;  // done: the helper's answer, whole
        std::string reason;                              // unavailable: why there is none

        static Outcome done(core::CameraHelperResult result) { return {std::move(result), {}}; }
        static Outcome unavailable(std::string reason) { return {std::nullopt, std::move(reason)}; }
        bool isDone() const { return result.has_value(); }
        // The outcome's raw word, or "unavailable:" and the reason.
        std::string label() const;
        bool operator==(const Outcome&) const = default;
    };

    // Carries out a request in this process, for a camera service the app runs as its own
    // child; none: the helper's work (the camera runs under the service manager).
    using InProcess =
        std::function<std::optional<core::CameraHelperResult>(const core::CameraHelperRequest&)>;

    struct Options {
        std::filesystem::path controlFolder;
        std::filesystem::path helper;  // the executable; see locate()
        platform::Clock* clock = nullptr;  // default Clock::system()
        InProcess inProcess;  // asked first at every run; default none
    };

    explicit CameraHelper(Options options);

    // DOREDIZ_CAMERA_HELPER when set, else "dorediz-camera-helper" beside this executable.
    static std::filesystem::path locate();

    // Blocking; never on the main thread. Writes the request, starts the helper with the
    // control folder in its environment and waits up to `timeout` for this request's answer.
    // A result with another id is left for the next run to remove. An in-process answer
    // comes instead, when there is one.
    Outcome run(core::CameraHelperRequest::Op op, platform::Clock::Duration timeout) const;

  private:
    Options options_;
};

// What the camera watchdogs call. Answers arrive on the main thread, later; the caller checks
// that it still exists.
class CameraRepair {
  public:
    virtual ~CameraRepair() = default;
    // A kick run (6 s).
    virtual void kick(std::function<void(CameraHelper::Outcome)> completion) = 0;
    // A hand-off run (5 s), then a kick run (6 s) whatever the first gave.
    virtual void restart(
        std::function<void(CameraHelper::Outcome handoff, CameraHelper::Outcome kick)> completion) = 0;
};

// The real helper, run on a blocking pool.
class HelperCameraRepair final : public CameraRepair {
  public:
    explicit HelperCameraRepair(CameraHelper helper,
                                platform::BlockingPool& pool = platform::BlockingPool::shared());

    void kick(std::function<void(CameraHelper::Outcome)> completion) override;
    void restart(std::function<void(CameraHelper::Outcome, CameraHelper::Outcome)> completion) override;

  private:
    std::shared_ptr<const CameraHelper> helper_;
    platform::BlockingPool& pool_;
};

}  // namespace dorediz::model
