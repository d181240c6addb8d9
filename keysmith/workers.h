// Worker threads for the moduli runs. The main thread hands out jobs and
// waits for them in the order it needs their results; the jobs only compute
// (no messages, no output, nothing fatal), so everything a user sees still
// comes from the main thread in the order of one process.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The processors this process may run on (at least 1).
unsigned available_cores();

class WorkerPool {
public:
    // `workers` threads; with 1 (or 0) there are none and every job runs at
    // once inside submit().
    explicit WorkerPool(unsigned workers);
    // Drops the jobs not yet started and waits for the running ones.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned workers() const { return threads_.empty() ? 1 : static_cast<unsigned>(threads_.size()); }
    // Queues a job; returns its number (0, 1, 2, ... in submission order).
    uint64_t submit(std::function<void()> job);
    // Returns once job `ticket` has finished.
    void wait(uint64_t ticket);
    // Whether job `ticket` has finished, at once.
    bool finished(uint64_t ticket);
    // Returns once fewer than `count` jobs wait for a worker to start them.
    void wait_for_room(size_t count);

private:
    void work();

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::condition_variable started_;
    std::deque<std::pair<uint64_t, std::function<void()>>> jobs_;
    std::deque<bool> done_;  // of the jobs from `done_base_` on
    uint64_t done_base_ = 0;
    uint64_t submitted_ = 0;
    uint64_t waited_ = 0;
    bool stopping_ = false;
};
