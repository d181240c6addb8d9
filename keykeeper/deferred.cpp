#include "deferred.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "logging.h"
#include "requestframes.h"
#include "unique_fd.h"

namespace {

constexpr size_t NO_CONNECTION = SIZE_MAX;

struct Job {
    size_t slot;       // the connection's entry, or NO_CONNECTION
    uint64_t serial;   // and which connection it held then
    DeferredWork work;
    DeferredFinish finish;
    bool signing = false;  // counted in signatures_in_flight
};
using JobPtr = std::unique_ptr<Job>;

// Work that has run, waiting for the loop; the wake descriptor is readable
// while there is some.
class FinishedJobs {
public:
    int fd() {
        std::call_once(created_, [this] {
            wake_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
            if (!wake_) fatal("eventfd: %s", std::strerror(errno));
        });
        return wake_.get();
    }
    void push(JobPtr job) {
        const int wake = fd();
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        const uint64_t one = 1;
        if (write(wake, &one, sizeof one) == -1) { /* already readable: the counter is full */ }
    }
    std::deque<JobPtr> take() {
        std::lock_guard lock(mutex_);
        uint64_t count;
        if (read(fd(), &count, sizeof count) == -1) { /* nothing was signalled */ }
        return std::exchange(jobs_, {});
    }

private:
    std::once_flag created_;
    UniqueFd wake_;
    std::mutex mutex_;
    std::deque<JobPtr> jobs_;
};

FinishedJobs finished;

thread_local int thread_index = -1;  // within its lane

// The threads of one lane, started on its first job, and their queue.
class LaneThreads {
public:
    // The threads of a numbered lane know their index (signing_thread_index).
    LaneThreads(unsigned count, bool numbered) : count_(count), numbered_(numbered) {}
    void set_count(unsigned count) { count_ = count; }
    unsigned count() const { return count_; }

    void submit(JobPtr job) {
        std::lock_guard lock(mutex_);
        if (started_ < count_) start_threads();
        queue_.push_back(std::move(job));
        ready_.notify_one();
    }

private:
    // Signals stay with the loop's thread: the new threads block them all.
    void start_threads() {
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        for (; started_ < count_; ++started_) std::thread([this, index = started_] { serve(index); }).detach();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    [[noreturn]] void serve(unsigned index) {
        if (numbered_) thread_index = static_cast<int>(index);
        for (;;) {
            JobPtr job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            // A fatal error of the work ends only its request: the finishing
            // step finds the work's result unset and answers failure.
            if (!run_recoverable(job->work)) debug1("deferred work failed");
            job->work = nullptr;  // what it held goes with this thread's turn
            finished.push(std::move(job));
        }
    }

    unsigned count_;
    const bool numbered_;
    unsigned started_ = 0;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<JobPtr> queue_;
};

LaneThreads token_lane(1, false);
LaneThreads signing_lane(1, true);

// Kept by the loop's thread alone.
unsigned signatures_in_flight = 0;
bool loop_quiet = false;

// The finishing step, with exactly one reply.
void finish_on(AgentSocket& entry, const DeferredFinish& finish) {
    run_handler(entry, [&] { finish(entry); });
}

}  // namespace

void defer_reply(AgentSocket& entry, WorkLane lane, DeferredWork work, DeferredFinish finish) {
    // Inline with one signing thread; and when nothing else waits and no
    // signature is under way, since no other thread could start this one
    // sooner than the loop's own.
    const bool inline_signature = signing_lane.count() <= 1 || (loop_quiet && signatures_in_flight == 0);
    if (lane == WorkLane::signing && inline_signature) {
        // The request's own scope covers both steps.
        if (!run_recoverable(work)) debug1("deferred work failed");
        finish(entry);
        return;
    }
    const AgentSocket* first = socket_table.data();
    if (std::less<>()(&entry, first) || !std::less<>()(&entry, first + socket_table.size()))
        fatal("defer_reply: the connection is not in the socket table");
    const auto slot = static_cast<size_t>(&entry - first);
    entry.awaiting_reply = true;
    auto job = std::make_unique<Job>(Job {slot, entry.serial, std::move(work), std::move(finish)});
    job->signing = lane == WorkLane::signing;
    signatures_in_flight += job->signing;
    (lane == WorkLane::token ? token_lane : signing_lane).submit(std::move(job));
}

void defer_task(WorkLane lane, DeferredWork work, std::function<void()> finish) {
    auto job = std::make_unique<Job>(Job {NO_CONNECTION, 0, std::move(work), [finish](AgentSocket&) {
                                              if (finish) finish();
                                          }});
    (lane == WorkLane::token ? token_lane : signing_lane).submit(std::move(job));
}

void set_signing_threads(unsigned count) { signing_lane.set_count(count < 1 ? 1 : count); }
unsigned signing_threads() { return signing_lane.count(); }

int signing_thread_index() { return thread_index; }

int deferred_wake_fd() { return finished.fd(); }

void set_loop_quiet(bool quiet) { loop_quiet = quiet; }

void finish_deferred(std::vector<size_t>& answered) {
    for (JobPtr& job : finished.take()) {
        signatures_in_flight -= job->signing;
        if (job->slot < socket_table.size()) {
            AgentSocket& entry = socket_table[job->slot];
            if (entry.type == AUTH_PEER && entry.serial == job->serial) {
                entry.awaiting_reply = false;
                finish_on(entry, job->finish);
                answered.push_back(job->slot);
                continue;
            }
        }
        AgentSocket gone;  // no client, or it left: the reply goes nowhere
        finish_on(gone, job->finish);
    }
}
