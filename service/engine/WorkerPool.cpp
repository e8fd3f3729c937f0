/*
 * Runs posted jobs on a fixed set of threads (at least one) that take them first-come from a
 * shared queue. The destructor sets stopping_, and threads keep taking jobs until the queue is
 * empty, then return and are joined.
 */
#include "service/engine/WorkerPool.h"

namespace tralivo::service {

WorkerPool::WorkerPool(size_t threads) {
    // A request for zero threads still starts one, so posted jobs always run.
    for (size_t i = 0; i < std::max<size_t>(1, threads); ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkerPool::run() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Reached only when stopping or holding jobs, so an empty queue here means stopping:
            // queued jobs are always drained before a thread exits.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The job runs outside the lock, so other threads can take jobs and post() can queue more
        // meanwhile.
        job();
    }
}

}  // namespace tralivo::service
