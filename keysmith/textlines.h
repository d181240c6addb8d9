// Reading text files a line at a time, as the known-hosts and moduli runs
// do: out of large blocks of the stream, each line handed out in place. A
// line longer than the line size is consumed whole and reported, never
// split into two.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

class TextLineReader {
public:
    // Lines of `in` of up to `line_size` - 1 characters.
    TextLineReader(FILE* in, size_t line_size);

    // The next line, zero-terminated without its line end, and its length
    // (the characters before that terminator; a zero byte in the line ends
    // it earlier as a string). A longer line is read to its end and
    // *too_long is set; the line is then its first line_size - 1
    // characters. The line stays valid, and may be changed, until the next
    // call. false at the end of the input.
    bool next(char** line, size_t* length, bool* too_long);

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
};
