#include "logging.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

extern "C" char* __progname;

namespace {

constexpr size_t MSGBUFSIZ = 1024;

int log_level = LOG_LEVEL_INFO;
int log_to_stderr = 1;
LogObserver log_observer = nullptr;
int log_facility = LOG_AUTH;
const char* log_ident = nullptr;

ExitHook exit_hook = nullptr;
thread_local int recoverable_depth = 0;  // each thread has its own scopes

struct LevelName {
    const char* name;
    int level;
};
constexpr LevelName level_names[] = {
    {"SILENT", 0}, {"QUIET", 0},   {"FATAL", 1},  {"ERROR", 2},  {"INFO", 3},
    {"VERBOSE", 4}, {"DEBUG", 5}, {"DEBUG1", 5}, {"DEBUG2", 6}, {"DEBUG3", 7},
};

constexpr int facility_codes[] = {
    LOG_DAEMON, LOG_USER,   LOG_AUTH,   LOG_AUTHPRIV, LOG_LOCAL0, LOG_LOCAL1,
    LOG_LOCAL2, LOG_LOCAL3, LOG_LOCAL4, LOG_LOCAL5,   LOG_LOCAL6, LOG_LOCAL7,
};

// Encodes one byte into `out` (at least 5 bytes); returns the encoded length.
int encode_byte(unsigned char c, int flags, char* out) {
    const bool cstyle = (flags & 0x02) != 0;
    const bool safe = (flags & 0x20) != 0;
    if (c == '\\') {
        out[0] = out[1] = '\\';
        return 2;
    }
    if ((c >= 0x21 && c <= 0x7e) || c == ' ')
        return out[0] = static_cast<char>(c), 1;
    if (c == '\t' && !(flags & 0x08)) return out[0] = static_cast<char>(c), 1;
    if (c == '\n' && !(flags & 0x10)) return out[0] = static_cast<char>(c), 1;
    if (safe && (c == '\b' || c == '\a' || c == '\r'))
        return out[0] = static_cast<char>(c), 1;
    if (cstyle) {
        static constexpr char from[] = "\t\n\r\b\a\v\f";
        static constexpr char to[] = "tnrbavf";
        if (c != 0) {
            if (const char* p = std::strchr(from, c)) {
                out[0] = '\\';
                out[1] = to[p - from];
                return 2;
            }
        }
    }
    out[0] = '\\';
    out[1] = static_cast<char>('0' + ((c >> 6) & 07));
    out[2] = static_cast<char>('0' + ((c >> 3) & 07));
    out[3] = static_cast<char>('0' + (c & 07));
    return 4;
}

}  // namespace

int log_visible_text(char* out, size_t size, const char* text, int flags) {
    if (size == 0) return 0;
    size_t used = 0;
    for (const char* p = text; *p; ++p) {
        char enc[5];
        int n = encode_byte(static_cast<unsigned char>(*p), flags, enc);
        if (used + n > size - 1) break;  // a sequence that does not fit whole is left out
        std::memcpy(out + used, enc, n);
        used += n;
    }
    out[used] = '\0';
    return static_cast<int>(used);
}

std::string visible_line(const std::string& text) {
    // At most four bytes for each one, and the terminator.
    std::string out(4 * std::strlen(text.c_str()) + 1, '\0');
    out.resize(static_cast<size_t>(log_visible_text(out.data(), out.size(), text.c_str(), VIS_FLAGS_SYSLOG)));
    return out;
}

void log_init(const char* ident, int level, int facility, int on_stderr) {
    log_ident = ident;
    if (level < LOG_LEVEL_QUIET || level > LOG_LEVEL_DEBUG3) {
        std::fprintf(stderr, "Unrecognized internal syslog level code %d\n", level);
        std::exit(1);
    }
    log_level = level;
    log_to_stderr = on_stderr;
    if (on_stderr) return;
    if (facility < 0 || facility > 11) {
        std::fprintf(stderr, "Unrecognized internal syslog facility code %d\n", facility);
        std::exit(1);
    }
    log_facility = facility_codes[facility];
    openlog(log_ident ? log_ident : __progname, LOG_PID, log_facility);
    closelog();
}

int log_level_from_name(const char* name) {
    if (!name) return -1;
    for (const auto& entry : level_names)
        if (strcasecmp(entry.name, name) == 0) return entry.level;
    return -1;
}

int log_get_level() { return log_level; }

void set_log_observer(LogObserver observer) { log_observer = observer; }

void log_message(int level, const char* fmt, va_list args) {
    const int saved_errno = errno;
    if (level > log_level) return;

    const char* prefix = nullptr;
    int priority = LOG_INFO;
    switch (level) {
    case LOG_LEVEL_FATAL:
        if (!log_to_stderr) prefix = "fatal";
        priority = LOG_CRIT;
        break;
    case LOG_LEVEL_ERROR:
        if (!log_to_stderr) prefix = "error";
        priority = LOG_ERR;
        break;
    case LOG_LEVEL_INFO:
    case LOG_LEVEL_VERBOSE:
        priority = LOG_INFO;
        break;
    case LOG_LEVEL_DEBUG1: prefix = "debug1"; priority = LOG_DEBUG; break;
    case LOG_LEVEL_DEBUG2: prefix = "debug2"; priority = LOG_DEBUG; break;
    case LOG_LEVEL_DEBUG3: prefix = "debug3"; priority = LOG_DEBUG; break;
    default: prefix = "internal error"; priority = LOG_ERR; break;
    }

    char msgbuf[MSGBUFSIZ];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (prefix) {
        char fmtbuf[MSGBUFSIZ];
        std::snprintf(fmtbuf, sizeof fmtbuf, "%s: %s", prefix, fmt);
        std::vsnprintf(msgbuf, sizeof msgbuf, fmtbuf, args);
    } else {
        std::vsnprintf(msgbuf, sizeof msgbuf, fmt, args);
    }
#pragma GCC diagnostic pop
    if (log_observer) log_observer(level, msgbuf);

    char visbuf[MSGBUFSIZ];
    log_visible_text(visbuf, sizeof visbuf, msgbuf,
                     log_to_stderr ? VIS_FLAGS_STDERR : VIS_FLAGS_SYSLOG);
    if (log_to_stderr) {
        char line[MSGBUFSIZ];
        int n = std::snprintf(line, sizeof line, "%s\n", visbuf);
        if (n > static_cast<int>(sizeof line) - 1) n = sizeof line - 1;
        if (::write(STDERR_FILENO, line, n) < 0) { /* logging never fails visibly */ }
    } else {
        openlog(log_ident ? log_ident : __progname, LOG_PID, log_facility);
        syslog(priority, "%.500s", visbuf);
        closelog();
    }
    errno = saved_errno;
}

#define DEFINE_LOGGER(name, level)           \
    void name(const char* fmt, ...) {        \
        va_list args;                        \
        va_start(args, fmt);                 \
        log_message(level, fmt, args);       \
        va_end(args);                        \
    }
DEFINE_LOGGER(error, LOG_LEVEL_ERROR)
DEFINE_LOGGER(log_info, LOG_LEVEL_INFO)
DEFINE_LOGGER(log_verbose, LOG_LEVEL_VERBOSE)
DEFINE_LOGGER(debug1, LOG_LEVEL_DEBUG1)
DEFINE_LOGGER(debug2, LOG_LEVEL_DEBUG2)
DEFINE_LOGGER(debug3, LOG_LEVEL_DEBUG3)
#undef DEFINE_LOGGER

void fatal(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    if (recoverable_depth > 0) {
        va_list copy;
        va_copy(copy, args);
        char text[MSGBUFSIZ];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::vsnprintf(text, sizeof text, fmt, copy);
#pragma GCC diagnostic pop
        va_end(copy);
        log_message(LOG_LEVEL_FATAL, fmt, args);
        va_end(args);
        throw FatalError(text);
    }
    log_message(LOG_LEVEL_FATAL, fmt, args);
    va_end(args);
    program_exit(255);
}

void set_exit_hook(ExitHook hook) { exit_hook = hook; }

void program_exit(int status) {
    if (exit_hook) exit_hook(status);
    _exit(status);
}

RecoverableScope::RecoverableScope() { ++recoverable_depth; }
RecoverableScope::~RecoverableScope() { --recoverable_depth; }
bool in_recoverable_scope() { return recoverable_depth > 0; }
