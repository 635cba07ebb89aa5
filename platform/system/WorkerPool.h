#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace dorediz::platform {

// A fixed set of threads for data-parallel pixel work. parallelFor() splits a job into
// `count` independent tasks, runs them on the workers and on the calling thread, and
// returns when all of them are done. The threads are started once and joined by the
// destructor; nothing is allocated per job.
//
// Each thread first takes its own share of the tasks, the same share of every job (the
// calling thread the first tasks, the last worker the last ones), so work on the same rows
// job after job stays on one core's cache; a thread that runs out takes what is left from the
// end of the others' shares, so a late thread delays the job by at most the task it runs.
//
// Jobs from several threads are run one after another. A task that calls parallelFor()
// itself runs the inner job inline, so nesting never deadlocks. The first exception a
// task throws is rethrown to the caller once every task of the job has finished.
class WorkerPool {
  public:
    // threadCount counts the calling thread: 1 runs every task inline. 0 means one per core.
    explicit WorkerPool(std::size_t threadCount = 0);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t threadCount() const;

    void parallelFor(std::size_t count, const std::function<void(std::size_t)>& task);

    // A caller about to send a run of jobs with short serial steps of its own between them
    // (a prediction's layers) opens a session: it wakes the workers once, and they spin
    // between the session's jobs instead of sleeping, so no job waits for a wake-up. A worker
    // that spins a millisecond without a job, or finds itself descheduled (a busy machine),
    // sleeps until the next session; the caller runs its share meanwhile.
    class Session {
      public:
        explicit Session(WorkerPool& pool);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

      private:
        WorkerPool* pool_;
    };

    // The process-wide pool for per-frame kernels, sized to the machine (at most 8 threads,
    // DOREDIZ_WORKER_THREADS overrides). Its threads are joined at exit.
    static WorkerPool& shared();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dorediz::platform
