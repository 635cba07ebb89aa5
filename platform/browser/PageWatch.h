#pragma once

// Keeps a page's render process from taking the machine or the picture with it: every
// interval the page must answer a trivial evaluation within a time limit, and its render
// process must stay under a memory limit. A page that does not answer (an endless loop)
// or grows past the limit has its render process ended; the browser then reports the
// page as crashed, and its owner reloads it as after any crash. Timers run on the
// browser's injectable clock.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/browser/BrowserPage.h"

namespace dorediz::platform {

struct PageWatchOptions {
    Clock::Duration interval = std::chrono::seconds(1);
    Clock::Duration answerLimit = std::chrono::seconds(5);
    // Resident memory of one page render process; 0: no limit.
    std::uint64_t memoryLimitBytes = std::uint64_t{1536} << 20;
};

class PageWatch {
  public:
    // Why a render process was ended: "unresponsive" (the page's own process, asked to
    // crash through the browser; no pid) or "memory" (the process over the limit).
    using Handler = std::function<void(const std::string& why, pid_t process)>;

    // Starts watching; `ended` runs on the clock's or the connection's thread after a
    // render process was ended.
    PageWatch(BrowserPage& page, PageWatchOptions options, Handler ended = {});
    // Stops; no handler runs afterwards.
    ~PageWatch();
    PageWatch(const PageWatch&) = delete;
    PageWatch& operator=(const PageWatch&) = delete;

    int processesEnded() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace dorediz::platform
