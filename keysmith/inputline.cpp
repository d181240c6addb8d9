/*
 * Collects a line from single-byte reads, retrying interrupted ones; a read error discards what
 * was collected.
 */
#include "inputline.h"

#include <unistd.h>

#include <cerrno>

std::optional<std::string> read_input_line(size_t max_chars) {
    std::string line;
    bool got_any = false;
    for (;;) {
        char c;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got_any = true;
        if (c == '\n') break;
        if (line.size() < max_chars) line.push_back(c);
    }
    // A lone newline counts as input and gives an empty string.
    if (!got_any) return std::nullopt;
    return line;
}
