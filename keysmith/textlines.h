// Reading text files a line at a time, as the known-hosts and moduli runs
// do: out of large blocks of the stream, each line handed out in place. A
// line longer than the line size is consumed whole and reported, never
// split into two. Lines that go out unchanged (a rewrite keeping most of a
// file) can be passed on straight from the block, many lines in one piece.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

class TextLineReader {
public:
    // Where kept lines go: `size` bytes at `data`.
    using Sink = std::function<void(const char* data, size_t size)>;

    // Lines of `in` of up to `line_size` - 1 characters; kept lines go to
    // `kept`, if given.
    TextLineReader(FILE* in, size_t line_size, Sink kept = nullptr);

    // The next line, zero-terminated without its line end, and its length
    // (the characters before that terminator; a zero byte in the line ends
    // it earlier as a string). A longer line is read to its end and
    // *too_long is set; the line is then its first line_size - 1
    // characters. The line stays valid, and may be changed, until the next
    // call. false at the end of the input.
    bool next(char** line, size_t* length, bool* too_long);

    // For a caller that finds the end of a usual line itself, while it
    // takes the line apart: the input from the next line on as far as it
    // was read (empty at the end of the input), and a zero byte after it
    // that ends string searches there. take() then hands out the line as
    // next() would, when its line feed is the character at `length` (at
    // most line_size - 1); a line whose end is not in view is left to
    // next(), which reads on.
    std::string_view ahead();
    char* take(size_t length);

    // The line last handed out (not a too long one) goes to the sink as it
    // stood in the input, with a line end: its characters must be as they
    // were then. Consecutive kept lines go in one piece, when the block
    // moves on or flush_kept() is called.
    void keep();
    // Passes the kept lines not passed on yet to the sink: before anything
    // else is written where they go, and at the end.
    void flush_kept();

private:
    // Makes at least `want` bytes readable unless the input ends first.
    void fill(size_t want);
    size_t available() const { return end_ - pos_; }
    // Passes over what is left of a line that was too long, its line end
    // included.
    void skip_rest();

    FILE* in_;
    size_t line_size_;
    size_t capacity_;
    std::unique_ptr<char[]> block_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool at_eof_ = false;
    bool skipping_ = false;

    Sink sink_;
    // The line last handed out: where it starts, where its terminator is,
    // and whether that terminator replaced its line feed.
    size_t line_start_ = 0;
    size_t line_end_ = 0;
    bool line_fed_ = false;
    // Kept lines not passed on yet: [kept_start_, kept_end_) of the block.
    size_t kept_start_ = 0;
    size_t kept_end_ = 0;
};
