#pragma once

#include <functional>
#include <optional>
#include <string>

#include "dorediz/Model/Services.h"
#include "platform/runtime/BlockingPool.h"
#include "platform/runtime/Lifetime.h"

namespace dorediz::camera {

// Runs the call-app audio probe on the blocking pool and hands the model its last answer
// without ever blocking the main thread. Main thread only.
class CallAppAudioWatch final : public model::CallAppAudio {
  public:
    using Probe = std::function<bool(const std::optional<std::string>& app)>;

    // Without a probe, the PipeWire one over `apps`.
    explicit CallAppAudioWatch(const model::RunningApps* apps = nullptr, Probe probe = {},
                               platform::BlockingPool& pool = platform::BlockingPool::shared());

    bool running() const { return running_; }
    bool latest() const { return latest_; }
    int generation() const { return generation_; }

    std::optional<bool> active() const override { return latest_; }
    bool poll(const std::optional<std::string>& app) override;
    void forget() override;

  private:
    Probe probe_;
    platform::BlockingPool& pool_;
    bool running_ = false;
    bool latest_ = false;
    int generation_ = 0;
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::camera
