#include "greeting.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "compatibility.h"
#include "logging.h"
#include "proto1.h"
#include "proto2.h"
#include "utilities.h"

namespace {

bool starts_ssh(std::string_view line) { return line.substr(0, 4) == "SSH-"; }

enum class ReadEnd { LINE, BAD, WAIT, FAILED, TOO_LONG };

// Looks at what has arrived (one chunk at most) without taking it, feeds it
// to the line until a version line ends, then takes from the socket exactly
// the bytes used: the packets after the line stay for the key retrieval.
ReadEnd read_version_line(ScanConn& c) {
    char chunk[GREETING_READ_CHUNK];
    ssize_t n;
    do n = ::recv(c.fd.get(), chunk, sizeof chunk, MSG_PEEK);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadEnd::WAIT;
    if (n <= 0) {
        if (n == 0) errno = EPIPE;
        return ReadEnd::FAILED;
    }
    ReadEnd end = ReadEnd::WAIT;
    size_t used = 0;
    while (used < static_cast<size_t>(n) && end == ReadEnd::WAIT) {
        const LineProgress p = greeting_feed(c.greeting, chunk[used++]);
        if (p == LineProgress::PARTIAL) continue;
        if (starts_ssh(c.greeting))
            end = p == LineProgress::COMPLETE ? ReadEnd::LINE : ReadEnd::BAD;
        else
            c.greeting.clear();  // text before the version line
    }
    ssize_t taken;
    do taken = ::read(c.fd.get(), chunk, used);
    while (taken < 0 && errno == EINTR);
    if (taken != static_cast<ssize_t>(used)) {
        if (taken >= 0) errno = EPIPE;
        return ReadEnd::FAILED;
    }
    c.text_received += used;
    if (end == ReadEnd::WAIT && c.text_received >= GREETING_TEXT_MAX) return ReadEnd::TOO_LONG;
    return end;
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
    case ReadEnd::FAILED: {
        const int failed = errno;
        if (failed == EPIPE)
            error("%s: Connection closed by remote host", c.address.c_str());
        else if (failed != ECONNREFUSED)
            error("read (%s): %s", c.address.c_str(), std::strerror(failed));
        if (failed == ECONNREFUSED || failed == EHOSTUNREACH || failed == ENETUNREACH) {
            c.failure = "refused";
            c.failure_message = "connect (" + c.address + "): " + std::strerror(failed);
        }
        conn_recycle(table, fd);
        return;
    }
    case ReadEnd::BAD:
        error("%s: bad greeting", c.address.c_str());
        confree(table, fd);
        return;
    case ReadEnd::TOO_LONG:
        error("%s: no version line in the first %zu bytes", c.address.c_str(), GREETING_TEXT_MAX);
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
    c.server_version = g.shown;
    if (!greeting_supports(g, c.key_type)) {
        c.failure_message = "the server does not speak protocol " + std::string(c.key_type == SCAN_RSA1 ? "1" : "2");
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
    if (c.key_type == SCAN_RSA1)
        grab_key_proto1(table, fd);
    else
        grab_key_proto2(table, fd, g.shown, own.substr(0, own.size() - 2));
}
