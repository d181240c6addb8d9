/*
 * Keeps one status line on a terminal up to date: advance records the counts and calls draw when a
 * redraw is due, draw rewrites the line in place, and clear wipes it so that a message can take
 * its place.
 */
#include "moduli_progress.h"

#include <unistd.h>

#include <cstdio>

namespace {

// At most this many redraws a second.
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(250);

// "m:ss", or "h:mm:ss" from an hour on.
std::string duration_text(double seconds) {
    const auto total = static_cast<unsigned long>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%lu:%02lu", total / 60, total % 60);
    return text;
}

}  // namespace

ModuliProgress::ModuliProgress(const char* unit, uint64_t total, const char* found_label)
    : unit_(unit), total_(total), found_label_(found_label) {}

bool ModuliProgress::wanted() { return ::isatty(STDERR_FILENO) == 1; }

void ModuliProgress::advance(uint64_t more, uint64_t found) {
    done_ += more;
    found_ = found;
    if (Clock::now() - drawn_at_ >= REDRAW_INTERVAL || (total_ != 0 && done_ >= total_)) draw();
}

void ModuliProgress::clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

void ModuliProgress::draw() {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    std::string line = std::to_string(done_);
    if (total_ != 0) line += "/" + std::to_string(total_);
    line += std::string(" ") + unit_;
    if (found_label_) line += ", " + std::to_string(found_) + " " + found_label_;
    line += ", " + duration_text(elapsed) + " elapsed";
    // The pace so far is taken to hold: 100 of 400 units in 60 seconds leave 60 * 300 / 100 = 180
    // seconds, shown as 3:00. With nothing done yet the division would be by zero.
    if (total_ != 0 && done_ != 0 && done_ < total_)
        line += ", " + duration_text(elapsed * static_cast<double>(total_ - done_) / static_cast<double>(done_)) + " left";
    // The escape after the text wipes what is left of a longer earlier line.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    shown_ = true;
    drawn_at_ = now;
}
