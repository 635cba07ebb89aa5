#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizCore/Calls/CallAudioCheck.h"
#include "platform/audio/PipeWireConnection.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

struct pw_stream;

namespace dorediz::onboarding {

// The setup's call-audio check: it listens to the default output's monitor (the mix of what
// every application plays, as live listening hears the far side of a call) while it plays a
// short chime to that output, and counts the loud samples that come back.
//
// Life cycle, once per probe: run() builds the capture stream, plays chime 1, polls every
// 100 ms (at most 18 times per chime) until 64 loud samples arrived, plays chime 2 when
// nothing was heard, decides, and tears everything down on every exit.
//
// Threads: run() on the main thread; the streams' callbacks on the probe's PipeWire thread
// loop "com.revudizer.dorediz.call-audio-check", which guards `evidence`.
class SystemAudioProbe {
  public:
    static constexpr auto pollInterval = std::chrono::milliseconds(100);
    static constexpr int pollsPerChime = 18;
    static constexpr int chimes = 2;
    static constexpr const char* loopName = "com.revudizer.dorediz.call-audio-check";

    // Test seams: the sink whose monitor is captured in place of the default output's, and a
    // filter over the capture stream's connection status (a daemon's refusal cannot be staged
    // for one client alone).
    struct Seams {
        std::string monitorOf;
        std::function<int(int)> captureConnected;
    };

    // What one run did, for tests and benchmarks: the polls taken after each chime played.
    struct Report {
        std::vector<int> polls;
    };

    explicit SystemAudioProbe(platform::Clock& clock = platform::Clock::system(),
                              Seams seams = {});
    ~SystemAudioProbe();
    SystemAudioProbe(const SystemAudioProbe&) = delete;
    SystemAudioProbe& operator=(const SystemAudioProbe&) = delete;

    // Once per probe. Cancelling `token` ends the polling at once and decides from the
    // evidence so far.
    platform::Task<core::CallAudioOutcome> run(platform::CancelToken token = {});

    const Report& report() const { return report_; }

    // The capture callback's work on one cycle's buffer; public for the benchmark.
    void handle(const float* samples, std::size_t count);

    struct Streams;

  private:
    std::optional<core::CallAudioOutcome> build();
    std::optional<core::CallAudioOutcome> chime();
    core::CallAudioEvidence snapshot() const;
    void tearDown();

    platform::Clock& clock_;
    Seams seams_;
    Report report_;
    bool ran_ = false;

    // The probe's PipeWire thread loop; its lock guards `evidence_`.
    std::unique_ptr<platform::audio::PipeWireConnection> queue_;
    core::CallAudioEvidence evidence_;
    // In place of the tap and aggregate device: the monitor's capture stream; in place of the
    // engine and player: the chime's playback stream.
    std::unique_ptr<Streams> streams_;
    std::string output_;
    std::uint32_t rate_ = 0;
};

}  // namespace dorediz::onboarding
