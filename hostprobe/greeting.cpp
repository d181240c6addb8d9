#include "greeting.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "compatibility.h"
#include "logging.h"
#include "proto2.h"
#include "utilities.h"

namespace {

bool starts_ssh(std::string_view line) { return line.substr(0, 4) == "SSH-"; }

enum class ReadEnd { LINE, BAD, WAIT, FAILED };

// Reads one byte at a time, so that nothing after the line is taken from
// the socket: the packets after it belong to the key retrieval.
ReadEnd read_version_line(ScanConn& c) {
    for (;;) {
        char byte;
        const ssize_t n = ::read(c.fd.get(), &byte, 1);
        if (n == 1) {
            const LineProgress p = greeting_feed(c.greeting, byte);
            if (p == LineProgress::PARTIAL) continue;
            const bool ssh = starts_ssh(c.greeting);
            if (ssh) return p == LineProgress::COMPLETE ? ReadEnd::LINE : ReadEnd::BAD;
            c.greeting.clear();  // text before the version line
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadEnd::WAIT;
        if (n == 0) errno = EPIPE;
        return ReadEnd::FAILED;
    }
}

}  // namespace

LineProgress greeting_feed(std::string& line, char byte) {
    line.push_back(byte == '\r' ? '\n' : byte);
    if (byte == '\n') return LineProgress::COMPLETE;
    return line.size() >= GREETING_LINE_MAX ? LineProgress::FULL : LineProgress::PARTIAL;
}

Greeting parse_greeting(std::string_view line) {
    Greeting g;
    const std::string text(line);
    char version[GREETING_LINE_MAX + 1] = {};
    const int fields = std::sscanf(text.c_str(), "SSH-%d.%d-%256[^\n]\n", &g.major, &g.minor, version);
    if (fields < 2) g.major = g.minor = 0;
    g.has_version = fields == 3;
    if (g.has_version) g.version = version;
    g.shown = text.substr(0, text.find_first_of("\r\n"));
    return g;
}

bool greeting_supports(const Greeting& g, unsigned key_type) {
    if (key_type == SCAN_RSA1) return g.major == 1;
    return g.major == 2 || (g.major == 1 && g.minor == 99);
}

std::string scanner_version_line(unsigned key_type) {
    const bool proto1 = key_type == SCAN_RSA1;
    char line[256];
    std::snprintf(line, sizeof line, "SSH-%d.%d-Brenvix-hostprobe\r\n", proto1 ? 1 : 2,
                  proto1 ? 5 : 0);
    return line;
}

void scan_greet(ScanTable& table, int fd) {
    ScanConn& c = table.fdcon[fd];
    switch (read_version_line(c)) {
    case ReadEnd::WAIT:
        return;
    case ReadEnd::FAILED:
        if (errno == EPIPE)
            error("%s: Connection closed by remote host", c.address.c_str());
        else if (errno != ECONNREFUSED)
            error("read (%s): %s", c.address.c_str(), std::strerror(errno));
        conn_recycle(table, fd);
        return;
    case ReadEnd::BAD:
        error("%s: bad greeting", c.address.c_str());
        confree(table, fd);
        return;
    case ReadEnd::LINE:
        break;
    }

    c.greeting.pop_back();  // the line feed that ended the line
    const Greeting g = parse_greeting(c.greeting);
    if (g.has_version)
        set_peer_quirks(g.version.c_str());
    else
        datafellows = 0;
    c.peer_flags = datafellows;
    if (!greeting_supports(g, c.key_type)) {
        debug1("%s doesn't support %s", c.address.c_str(),
               c.key_type == SCAN_RSA1 ? "ssh1" : "ssh2");
        confree(table, fd);
        return;
    }
    std::fprintf(stderr, "# %s %s\n", c.address.c_str(), g.shown.c_str());

    const std::string own = scanner_version_line(c.key_type);
    if (full_write(fd, own.data(), own.size()) != own.size()) {
        error("write (%s): %s", c.address.c_str(), std::strerror(errno));
        confree(table, fd);
        return;
    }
    if (c.key_type == SCAN_RSA1) {
        c.state = CONN_SIZE;
        c.need = 4;
        c.have = 0;
        c.data.assign(4, 0);
        conn_touch(table, fd);
        return;
    }
    grab_key_proto2(table, fd, g.shown, own.substr(0, own.size() - 2));
}
