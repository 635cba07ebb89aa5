#pragma once

// Watches the input ring's doorbell: the app writes one byte into "overlay.input" per event,
// which inotify reports as a modification, so input is drained at once instead of on the
// next tick. A removed or replaced file re-arms the watch a second later; the tick's drain
// covers input meanwhile.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "overlay-host/Renderer/InotifyThread.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::overlay {

class OverlayMainLoop;
class OverlayRendererSession;

class InputDoorbell {
  public:
    static constexpr const char* queueLabel = "com.revudizer.dorediz.overlay.doorbells";

    // `handler(replaced)` runs on the doorbell queue for every event on the file.
    InputDoorbell(std::string path, std::function<void(bool replaced)> handler,
                  platform::Clock& clock = platform::Clock::system());
    ~InputDoorbell();
    InputDoorbell(const InputDoorbell&) = delete;
    InputDoorbell& operator=(const InputDoorbell&) = delete;

    void Start();
    void Stop();
    bool watching() const { return watching_.load(); }

  private:
    void arm();
    void readEvents(const std::vector<InotifyThread::Event>& events);
    void handle(int wd, std::uint32_t mask);

    std::string path_;
    std::function<void(bool)> handler_;
    platform::SerialQueue queue_;
    int watch_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::atomic<bool> watching_{false};
    // Last: its thread ends before what the handler touches goes away.
    InotifyThread events_;
};

// The renderer's doorbell on "overlay.input" beside its frame file: each ring posts one
// drain to the UI loop unless one is already pending.
std::unique_ptr<InputDoorbell> WatchInputDoorbell(
    const std::string& channel, OverlayRendererSession& session, OverlayMainLoop& loop,
    platform::Clock& clock = platform::Clock::system());

}  // namespace dorediz::overlay
