/*
 * Counts usable processors and runs queued jobs on a fixed set of threads. Each job gets a ticket
 * that indexes a sliding window of done flags, which workers set and waiters read under one mutex.
 * Three condition variables announce a job queued, started and finished.
 */
#include "workers.h"

#include <sched.h>

unsigned available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    // hardware_concurrency() may return 0 when the count is unknown.
    const unsigned reported = std::thread::hardware_concurrency();
    return reported > 0 ? reported : 1;
}

WorkerPool::WorkerPool(unsigned workers) {
    if (workers <= 1) return;
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    queued_.notify_all();
    for (auto& t : threads_) t.join();
}

uint64_t WorkerPool::submit(std::function<void()> job) {
    // The counter is changed outside the lock, so jobs must be submitted from one thread at a
    // time.
    const uint64_t ticket = submitted_++;
    if (threads_.empty()) {
        job();
        std::lock_guard<std::mutex> lock(mutex_);
        done_.push_back(true);
        return ticket;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.push_back(false);
        jobs_.emplace_back(ticket, std::move(job));
    }
    queued_.notify_one();
    return ticket;
}

void WorkerPool::wait(uint64_t ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return ticket < done_base_ || done_[ticket - done_base_]; });
    // Forget the finished jobs at the front that have been waited for.
    if (ticket + 1 > waited_) waited_ = ticket + 1;
    // With jobs 0 to 2 done, wait(2) sets waited_ to 3 and drops three flags, so done_base_
    // becomes 3. An unfinished job 0 would hold them all back.
    while (!done_.empty() && done_.front() && done_base_ < waited_) {
        done_.pop_front();
        ++done_base_;
    }
}

bool WorkerPool::finished(uint64_t ticket) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ticket < done_base_ || done_[ticket - done_base_];
}

void WorkerPool::wait_for_room(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count must be at least 1, since no queue is shorter than 0.
    started_.wait(lock, [&] { return jobs_.size() < count; });
}

void WorkerPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        auto [ticket, job] = std::move(jobs_.front());
        jobs_.pop_front();
        started_.notify_all();
        lock.unlock();
        job();
        lock.lock();
        // The index is worked out after relocking because done_base_ may have moved while the job
        // ran.
        done_[ticket - done_base_] = true;
        finished_.notify_all();
    }
}
