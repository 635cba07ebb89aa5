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

    // The process-wide pool for per-frame kernels, sized to the machine (at most 8 threads,
    // DOREDIZ_WORKER_THREADS overrides). Its threads are joined at exit.
    static WorkerPool& shared();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dorediz::platform
