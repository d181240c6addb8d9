#include "textlines.h"

#include <cstring>
#include <utility>

namespace {

// Bytes read from the stream at a time, beyond one line.
constexpr size_t BLOCK_SIZE = 1 << 19;

}  // namespace

TextLineReader::TextLineReader(FILE* in, size_t line_size, Sink kept)
    : in_(in),
      line_size_(line_size),
      capacity_(BLOCK_SIZE + line_size + 1),
      block_(new char[capacity_]),
      sink_(std::move(kept)) {}

void TextLineReader::fill(size_t want) {
    if (available() >= want || at_eof_) return;
    flush_kept();
    std::memmove(block_.get(), block_.get() + pos_, available());
    end_ -= pos_;
    pos_ = 0;
    kept_start_ = kept_end_ = 0;
    // One byte stays free for a terminator after the data: that of a last
    // line without a line end, or the one ahead() puts.
    while (end_ < want && !at_eof_) {
        const size_t got = std::fread(block_.get() + end_, 1, capacity_ - 1 - end_, in_);
        end_ += got;
        if (got == 0) at_eof_ = true;
    }
}

void TextLineReader::skip_rest() {
    for (;;) {
        if (const void* feed = std::memchr(block_.get() + pos_, '\n', available())) {
            pos_ = static_cast<const char*>(feed) - block_.get() + 1;
            return;
        }
        pos_ = end_;
        fill(1);
        if (available() == 0) return;
    }
}

std::string_view TextLineReader::ahead() {
    if (skipping_) {
        skip_rest();
        skipping_ = false;
    }
    fill(1);
    block_[end_] = '\0';
    return {block_.get() + pos_, available()};
}

char* TextLineReader::take(size_t length) {
    char* start = block_.get() + pos_;
    line_start_ = pos_;
    line_end_ = pos_ + length;
    line_fed_ = true;
    start[length] = '\0';
    pos_ = line_end_ + 1;
    return start;
}

bool TextLineReader::next(char** line, size_t* length, bool* too_long) {
    ahead();
    // A line takes at most line_size - 1 characters, or ends before with
    // its line feed; the character after a full line says whether it is
    // longer.
    const size_t most = line_size_ - 1;
    fill(most + 1);
    if (available() == 0) return false;
    char* start = block_.get() + pos_;
    *line = start;
    *too_long = false;
    const size_t span = available() < most ? available() : most;
    if (const void* feed = std::memchr(start, '\n', span)) {
        *length = static_cast<const char*>(feed) - start;
        take(*length);
        return true;
    }
    line_start_ = pos_;
    line_fed_ = false;
    *length = span;
    pos_ += span;
    line_end_ = pos_;
    // A line cut short by the end of the input, or a full one with a zero
    // byte in it (which ends it as a string; what follows is read as the
    // next line).
    if (span < most || std::memchr(start, '\0', most)) {
        if (span < most) start[span] = '\0';
        return true;
    }
    if (available() > 0 && start[most] != '\n') {
        // Longer than a line: the rest, up to its line end, goes unread
        // before the next line.
        *too_long = true;
        skipping_ = true;
    } else if (available() > 0) {
        ++pos_;
        line_fed_ = true;
    }
    start[most] = '\0';
    return true;
}

void TextLineReader::keep() {
    if (line_start_ != kept_end_) {
        flush_kept();
        kept_start_ = line_start_;
    }
    if (line_fed_) {
        block_[line_end_] = '\n';
        kept_end_ = line_end_ + 1;
        return;
    }
    // The last line of an input that does not end in a line feed.
    kept_end_ = line_end_;
    flush_kept();
    sink_("\n", 1);
}

void TextLineReader::flush_kept() {
    if (kept_end_ > kept_start_) sink_(block_.get() + kept_start_, kept_end_ - kept_start_);
    kept_start_ = kept_end_;
}
