#pragma once

// Watches the page folder for a new card-list stamp ("cues.version" written or renamed into
// place), so the page can be told at once instead of reading the folder a few times a second.
// The kernel's queue overflowing counts as a change. A folder that goes away (or cannot be
// watched yet) is tried again every second; `watching()` is false meanwhile.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "overlay-host/Renderer/InotifyThread.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::overlay {

class PageFolderWatch {
  public:
    static constexpr const char* queueLabel = "com.revudizer.dorediz.overlay.page-folder";
    static constexpr const char* stampName = "cues.version";

    // `changed` runs on the watch's own thread, once per batch of events that holds a new stamp.
    PageFolderWatch(std::string folder, std::function<void()> changed,
                    platform::Clock& clock = platform::Clock::system());
    ~PageFolderWatch();
    PageFolderWatch(const PageFolderWatch&) = delete;
    PageFolderWatch& operator=(const PageFolderWatch&) = delete;

    void Start();
    void Stop();
    bool watching() const { return watching_.load(); }

  private:
    // `announce`: tell the handler once armed (a change may have been missed).
    void arm(bool announce);
    void readEvents(const std::vector<InotifyThread::Event>& events);

    std::string folder_;
    std::function<void()> changed_;
    platform::SerialQueue queue_;  // arming and re-arming
    std::atomic<int> watch_{-1};
    std::atomic<bool> watching_{false};
    // Last: its thread ends before what the handler touches goes away.
    InotifyThread events_;
};

}  // namespace dorediz::overlay
