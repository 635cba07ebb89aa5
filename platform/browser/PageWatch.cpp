#include "platform/browser/PageWatch.h"

#include <signal.h>

#include <mutex>
#include <vector>

#include "platform/browser/BrowserProcesses.h"
#include "platform/system/Log.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::platform {

namespace {

const Log& log() {
    static const Log instance("com.revudizer.dorediz", "browser");
    return instance;
}

}  // namespace

struct PageWatch::State : std::enable_shared_from_this<State> {
    Browser& browser;
    std::string sessionId;
    PageWatchOptions options;
    Handler ended;

    std::mutex mutex;
    bool alive = true;
    bool probing = false;
    int kills = 0;
    // Bumped when the page's process ends: a question asked of the process before has
    // no answer to wait for, and its time-out says nothing of the process after.
    int epoch = 0;
    int subscription = 0;
    // The queue's: the page renderers last found and what they were found for.
    std::vector<BrowserProcess> known;
    pid_t knownBrowser = 0;
    int knownEpoch = 0;
    int ticksSinceScan = 0;
    static constexpr int ticksBetweenScans = 15;
    // Reading the process table takes a moment: off the clock's thread.
    SerialQueue queue;

    State(BrowserPage& page, PageWatchOptions o, Handler h)
        : browser(page.browser()),
          sessionId(page.sessionId()),
          options(o),
          ended(std::move(h)),
          queue("com.revudizer.dorediz.browser.watch", QueuePriority::utility,
                page.browser().clock()) {}

    // The page renderers, found in the whole process table only now and then: reading it
    // takes far longer than the rest of a tick. Between readings the ones found are read
    // again; one that ended, a crash, a new browser or the time for a fresh look reads it.
    std::vector<BrowserProcess> renderers() {
        const pid_t browserPid = browser.pid();
        if (browserPid <= 0) {
            known.clear();
            return known;
        }
        int now = 0;
        {
            std::lock_guard lock(mutex);
            now = epoch;
        }
        bool fresh = !known.empty() && knownBrowser == browserPid && knownEpoch == now &&
                     ticksSinceScan < ticksBetweenScans;
        for (auto& process : known) {
            fresh = fresh && refreshBrowserProcess(process);
        }
        if (fresh) {
            ++ticksSinceScan;
            return known;
        }
        known.clear();
        for (const auto& process : browserProcesses(browserPid)) {
            if (process.pageRenderer) {
                known.push_back(process);
            }
        }
        knownBrowser = browserPid;
        knownEpoch = now;
        ticksSinceScan = 0;
        return known;
    }

    // A page stuck in its script still has its render process's I/O thread: the browser
    // ends exactly that process (other pages keep theirs).
    void crashPage() {
        Handler handler;
        {
            std::lock_guard lock(mutex);
            if (!alive) {
                return;
            }
            ++kills;
            handler = ended;
        }
        log().error(
            "the page did not answer within {} ms; ending its render process",
            std::chrono::duration_cast<std::chrono::milliseconds>(options.answerLimit).count());
        browser.send("Page.crash", nlohmann::json::object(), sessionId);
        if (handler) {
            handler("unresponsive", 0);
        }
    }

    void end(pid_t process, const std::string& why) {
        Handler handler;
        {
            std::lock_guard lock(mutex);
            if (!alive) {
                return;
            }
            ++kills;
            handler = ended;
        }
        log().error("ending the page's render process {} ({})", process, why);
        ::kill(process, SIGKILL);
        if (handler) {
            handler(why, process);
        }
    }

    void schedule() {
        std::lock_guard lock(mutex);
        if (!alive) {
            return;
        }
        queue.after(options.interval, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->tick();
            }
        });
    }

    void tick() {
        {
            std::lock_guard lock(mutex);
            if (!alive) {
                return;
            }
        }
        const auto processes = browser.running() ? renderers() : std::vector<BrowserProcess>{};
        for (const auto& process : processes) {
            if (options.memoryLimitBytes != 0 && process.residentBytes > options.memoryLimitBytes) {
                end(process.pid, "memory");
            }
        }
        bool probe = false;
        int asked = 0;
        {
            std::lock_guard lock(mutex);
            probe = alive && !probing && browser.running() && !processes.empty();
            probing = probing || probe;
            asked = epoch;
        }
        if (probe) {
            browser.send(
                "Runtime.evaluate", {{"expression", "0"}, {"returnByValue", true}}, sessionId,
                [weak = weak_from_this(), asked](const BrowserReply& reply) {
                    auto self = weak.lock();
                    if (!self) {
                        return;
                    }
                    bool same = false;
                    {
                        std::lock_guard lock(self->mutex);
                        self->probing = false;
                        same = self->epoch == asked;
                    }
                    if (reply.status == BrowserReply::Status::timedOut && same) {
                        self->crashPage();
                    }
                },
                options.answerLimit);
        }
        schedule();
    }
};

PageWatch::PageWatch(BrowserPage& page, PageWatchOptions options, Handler ended)
    : state_(std::make_shared<State>(page, options, std::move(ended))) {
    state_->subscription =
        page.subscribe([weak = std::weak_ptr<State>(state_)](const BrowserEvent& event) {
            if (event.method != "Inspector.targetCrashed") {
                return;
            }
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->mutex);
                ++self->epoch;
            }
        });
    state_->schedule();
}

PageWatch::~PageWatch() {
    state_->browser.unsubscribe(state_->subscription);
    {
        std::lock_guard lock(state_->mutex);
        state_->alive = false;
    }
    state_->queue.shutdown(SerialQueue::Shutdown::drop);
}

int PageWatch::processesEnded() const {
    std::lock_guard lock(state_->mutex);
    return state_->kills;
}

}  // namespace dorediz::platform
