#include "dorediz/Camera/CallAppAudioWatch.h"
#include "dorediz/Model/AreaServices.h"

#include "dorediz/Camera/CallAppAudioProbe.h"

namespace dorediz::camera {
namespace {

platform::Task<void> probeOnPool(platform::BlockingPool& pool, std::function<bool()> work,
                                 std::function<void(bool)> done) {
    bool answer = false;
    try {
        answer = co_await pool.run(std::move(work));
    } catch (const std::exception&) {
        // A failed or dropped probe reads as no audio.
    }
    done(answer);
}

}  // namespace

CallAppAudioWatch::CallAppAudioWatch(const model::RunningApps* apps, Probe probe, platform::BlockingPool& pool)
    : probe_(probe ? std::move(probe)
                   : Probe([apps](const std::optional<std::string>& app) {
                         return CallAppAudioProbe::isActive(app, apps);
                     })),
      pool_(pool) {}

bool CallAppAudioWatch::poll(const std::optional<std::string>& app) {
    if (running_) {
        return latest_;
    }
    running_ = true;
    const int generation = generation_;
    std::function<bool()> work = [probe = probe_, app] { return probe(app); };
    std::function<void(bool)> done = [this, guard = lifetime_.guard(), generation](bool answer) {
        if (!guard) {
            return;
        }
        running_ = false;
        if (generation == generation_) {
            latest_ = answer;
        }
    };
    // The task frame lives until it finishes, whatever happens to its handle.
    probeOnPool(pool_, std::move(work), std::move(done));
    return latest_;
}

void CallAppAudioWatch::forget() {
    ++generation_;
    latest_ = false;
}

}  // namespace dorediz::camera

namespace dorediz::model {

std::unique_ptr<CallAppAudio> makeCallAppAudio(const RunningApps* apps) {
    return std::make_unique<camera::CallAppAudioWatch>(apps);
}

}  // namespace dorediz::model
