#include "rfc4716.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "exitstatus.h"

namespace {

constexpr size_t LINE_SIZE = 1024;
constexpr size_t BODY_SIZE = 8096;  // the body keeps one character less

[[noreturn]] void stop(const char* message) {
    std::fflush(stdout);
    std::fputs(message, stderr);
    keysmith_exit(1);
}

// One line ended by "\n", "\r\n" or a lone "\r"; none at the end of the
// input (a last line without its line end is dropped).
std::optional<std::string> read_line(FILE* in) {
    std::string line;
    for (;;) {
        const int c = std::getc(in);
        if (c == EOF) return std::nullopt;
        if (c == '\n') return line;
        if (c == '\r') {
            const int next = std::getc(in);
            if (next != '\n' && next != EOF && std::ungetc(next, in) == EOF) {
                std::fflush(stdout);
                std::fprintf(stderr, "unget: %s\n", std::strerror(errno));
                keysmith_exit(1);
            }
            return line;
        }
        line += static_cast<char>(c);
        if (line.size() >= LINE_SIZE - 1) stop("input line too long.\n");
    }
}

bool is_header(const std::string& line) {
    return line.starts_with("----") || line.find(": ") != std::string::npos;
}

}  // namespace

Rfc4716Block read_rfc4716_block(FILE* in) {
    Rfc4716Block block;
    int continuations = 0;
    while (std::optional<std::string> line = read_line(in)) {
        if (!line->empty() && line->back() == '\\') continuations++;
        if (is_header(*line)) {
            if (line->find("---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----") != std::string::npos)
                block.private_key = true;
            if (line->find(" END ") != std::string::npos) break;
        } else if (continuations > 0) {
            continuations--;
        } else {
            block.body.append(*line, 0, BODY_SIZE - 1 - block.body.size());
        }
    }
    const std::string& body = block.body;
    if (body.size() % 4 == 3 && body.ends_with("===")) block.body.resize(body.size() - 3);
    return block;
}
