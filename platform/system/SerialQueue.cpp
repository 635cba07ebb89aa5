#include "platform/system/SerialQueue.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <exception>
#include <thread>
#include <unordered_set>

#include "platform/system/ExitJoinedThreads.h"
#include "platform/system/Log.h"

namespace dorediz::platform {

namespace {

const Log& queueLog() {
    static const Log log("com.revudizer.dorediz", "queue");
    return log;
}

// Linux keeps 15 characters of a thread name; the end of a reverse-DNS label is the
// distinctive part.
std::string threadName(const std::string& label) {
    return label.size() <= 15 ? label : label.substr(label.size() - 15);
}

// Only lowering is possible without privileges; interactive work keeps the process's level.
int niceIncrement(QueuePriority priority) {
    switch (priority) {
        case QueuePriority::userInteractive:
        case QueuePriority::userInitiated:
            return 0;
        case QueuePriority::utility:
            return 2;
        case QueuePriority::background:
            return 10;
    }
    return 0;
}

}  // namespace

struct TimerHandle::State {
    enum : int { pending, started, cancelled };
    std::atomic<int> phase{pending};
    bool claim(int next) {
        int expected = pending;
        return phase.compare_exchange_strong(expected, next);
    }
    std::weak_ptr<SerialQueue::Impl> queue;
    Clock* clock = nullptr;
    std::atomic<Clock::TimerId> timer{0};
};

struct SerialQueue::Impl {
    struct Job {
        std::function<void()> run;
        std::function<void()> dropped;  // told when a drop shutdown discards the job
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool accepting = true;
    bool stopping = false;
    std::mutex joinMutex;
    std::thread thread;
    // Set as the thread's last step, for the owner that joins it when the queue was
    // destroyed from its own work.
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    std::thread::id threadId;
    std::unordered_set<std::shared_ptr<TimerHandle::State>> timers;

    bool post(Job job) {
        {
            std::lock_guard lock(mutex);
            if (!accepting) {
                return false;
            }
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
        return true;
    }

    void run(const std::string& label, QueuePriority priority) {
        pthread_setname_np(pthread_self(), threadName(label).c_str());
        if (int increment = niceIncrement(priority)) {
            const auto tid = static_cast<id_t>(syscall(SYS_gettid));
            const int current = getpriority(PRIO_PROCESS, tid);
            setpriority(PRIO_PROCESS, tid, current + increment);
        }
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || !jobs.empty(); });
            if (jobs.empty()) {
                return;  // stopping and nothing left to drain
            }
            Job job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            try {
                job.run();
            } catch (const std::exception& e) {
                queueLog().fault("work on queue {} threw: {}", label, e.what());
            } catch (...) {
                queueLog().fault("work on queue {} threw", label);
            }
            job = {};
            lock.lock();
        }
    }
};

bool TimerHandle::cancel() {
    if (!state_ || !state_->claim(State::cancelled)) {
        return false;
    }
    // Once the queue is gone its shutdown cancelled every timer, and the clock may be gone.
    if (auto queue = state_->queue.lock()) {
        state_->clock->cancel(state_->timer);
        std::lock_guard lock(queue->mutex);
        queue->timers.erase(state_);
    }
    return true;
}

SerialQueue::SerialQueue(std::string label, QueuePriority priority, Clock& clock)
    : label_(std::move(label)),
      priority_(priority),
      clock_(clock),
      impl_(std::make_shared<Impl>()) {
    // Made first, so it outlives every queue made after it, static ones included.
    ExitJoinedThreads::shared();
    // The thread shares the state so that it stays valid even if the queue is destroyed
    // from its own work.
    impl_->thread = std::thread([impl = impl_, label = label_, priority, ended = impl_->ended] {
        impl->run(label, priority);
        ended->store(true);
    });
    impl_->threadId = impl_->thread.get_id();
}

SerialQueue::~SerialQueue() {
    shutdown(Shutdown::drain);
    if (impl_->thread.joinable()) {
        // Destroyed by its own work: the thread cannot join itself. It holds its own
        // reference to the shared state, takes no further job once shut down and ends as soon
        // as that job returns; the process's owner joins it then, or at exit.
        queueLog().fault("queue {} destroyed from its own thread", label_);
        ExitJoinedThreads::shared().adopt(std::move(impl_->thread), impl_->ended);
    }
}

bool SerialQueue::async(std::function<void()> work) {
    return impl_->post({std::move(work), nullptr});
}

bool SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        queueLog().fault("sync on queue {} from its own thread refused", label_);
        return false;
    }
    struct Waiter {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool ran = false;
        std::exception_ptr failure;
    };
    auto waiter = std::make_shared<Waiter>();
    auto finish = [waiter](bool ran) {
        std::lock_guard lock(waiter->mutex);
        waiter->finished = true;
        waiter->ran = ran;
        waiter->done.notify_all();
    };
    const bool queued = impl_->post({[&work, waiter, finish] {
                                         try {
                                             work();
                                         } catch (...) {
                                             waiter->failure = std::current_exception();
                                         }
                                         finish(true);
                                     },
                                     [finish] { finish(false); }});
    if (!queued) {
        return false;
    }
    std::unique_lock lock(waiter->mutex);
    waiter->done.wait(lock, [&] { return waiter->finished; });
    if (waiter->failure) {
        std::rethrow_exception(waiter->failure);
    }
    return waiter->ran;
}

TimerHandle SerialQueue::after(Clock::Duration delay, std::function<void()> work) {
    auto state = std::make_shared<TimerHandle::State>();
    state->queue = impl_;
    state->clock = &clock_;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->accepting) {
            return {};
        }
        impl_->timers.insert(state);
    }
    std::weak_ptr<Impl> weakQueue = impl_;
    std::weak_ptr<TimerHandle::State> weakState = state;
    auto fire = [weakQueue, weakState, work = std::move(work)]() mutable {
        auto queue = weakQueue.lock();
        auto timer = weakState.lock();
        if (!queue || !timer || timer->phase.load() != TimerHandle::State::pending) {
            return;
        }
        {
            std::lock_guard lock(queue->mutex);
            queue->timers.erase(timer);
        }
        queue->post({[timer, work = std::move(work)] {
                         if (timer->claim(TimerHandle::State::started)) {
                             work();
                         }
                     },
                     nullptr});
    };
    // The clock may fire at once (a ManualClock advanced from another thread); the state
    // is complete except for the id, which only cancel() needs.
    state->timer = clock_.schedule(clock_.uptime() + delay, std::move(fire));
    TimerHandle handle;
    handle.state_ = std::move(state);
    return handle;
}

void SerialQueue::shutdown(Shutdown mode) {
    std::deque<Impl::Job> dropped;
    std::unordered_set<std::shared_ptr<TimerHandle::State>> timers;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->accepting = false;
        impl_->stopping = true;
        if (mode == Shutdown::drop) {
            dropped.swap(impl_->jobs);
        }
        timers.swap(impl_->timers);
    }
    impl_->wake.notify_all();
    for (const auto& timer : timers) {
        if (timer->claim(TimerHandle::State::cancelled)) {
            clock_.cancel(timer->timer);
        }
    }
    for (auto& job : dropped) {
        if (job.dropped) {
            job.dropped();
        }
    }
    dropped.clear();
    if (isCurrent()) {
        return;
    }
    std::lock_guard lock(impl_->joinMutex);  // one joiner at a time
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

bool SerialQueue::isAccepting() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepting;
}

std::size_t SerialQueue::pendingCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->jobs.size();
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == impl_->threadId;
}

}  // namespace dorediz::platform
