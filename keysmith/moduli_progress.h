// The progress line of a long moduli run, shown on standard error while it
// is a terminal: how far the run is, what it found, the time it took so far
// and an estimate of what is left. It is redrawn in place a few times a
// second at most, and erased before any message is written under it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class ModuliProgress {
public:
    // A line such as "120/4500 candidates tested, 3 safe primes, 0:05
    // elapsed, 3:02 left" (`found_label` "safe primes") or "100/65534 windows
    // sieved, ..." (no found_label), short enough for a terminal of 80
    // columns. A total of 0 is unknown: no total and no estimate.
    ModuliProgress(const char* unit, uint64_t total, const char* found_label);
    // Whether standard error is a terminal: only then is progress shown.
    static bool wanted();

    // `more` further units done; `found` in all so far. The first call
    // (advance(0, 0) at the start) always draws.
    void advance(uint64_t more, uint64_t found);
    // Erases the line, if one is shown.
    void clear();

private:
    void draw();

    using Clock = std::chrono::steady_clock;
    const char* unit_;
    uint64_t total_;
    const char* found_label_;
    uint64_t done_ = 0;
    uint64_t found_ = 0;
    Clock::time_point started_ = Clock::now();
    Clock::time_point drawn_at_{};
    bool shown_ = false;
};
