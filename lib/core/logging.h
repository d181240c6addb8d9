// Logging, the fatal exit and the recoverable scope.
//
// Every message of the suite goes through log_message: one threshold, one
// choice between standard error and the system log, and one formatting
// path that makes each message printable before it leaves the process.
//
// fatal() logs at FATAL and ends the process through the program's exit
// hook with status 255. Code that must survive a fatal error of the code it
// runs (one agent request, one scanner connection) opens a RecoverableScope;
// inside it fatal() throws FatalError instead, after logging, and the
// scope's owner catches it once RAII has released everything.
#pragma once

#include <cstdarg>
#include <stdexcept>
#include <string>

enum LogLevel : int {
    LOG_LEVEL_QUIET = 0,
    LOG_LEVEL_FATAL = 1,
    LOG_LEVEL_ERROR = 2,
    LOG_LEVEL_INFO = 3,
    LOG_LEVEL_VERBOSE = 4,
    LOG_LEVEL_DEBUG1 = 5,
    LOG_LEVEL_DEBUG2 = 6,
    LOG_LEVEL_DEBUG3 = 7,
};

enum LogFacility : int {
    LOG_FACILITY_DAEMON = 0,
    LOG_FACILITY_USER = 1,
    LOG_FACILITY_AUTH = 2,
    LOG_FACILITY_AUTHPRIV = 3,
    LOG_FACILITY_LOCAL0 = 4,  // .. LOCAL7 = 11
};

#define LOG_PRINTF(f, a) __attribute__((format(printf, f, a)))

// Stores the identity pointer (not a copy). Bad level or facility: a line on
// standard error and exit status 1.
void log_init(const char* ident, int level, int facility, int on_stderr);
// Level number of a name of the level table (case-insensitive), or -1.
int log_level_from_name(const char* name);
int log_get_level();

void log_message(int level, const char* fmt, va_list args) LOG_PRINTF(2, 0);
[[noreturn]] void fatal(const char* fmt, ...) LOG_PRINTF(1, 2);
void error(const char* fmt, ...) LOG_PRINTF(1, 2);
void log_info(const char* fmt, ...) LOG_PRINTF(1, 2);
void log_verbose(const char* fmt, ...) LOG_PRINTF(1, 2);
void debug1(const char* fmt, ...) LOG_PRINTF(1, 2);
void debug2(const char* fmt, ...) LOG_PRINTF(1, 2);
void debug3(const char* fmt, ...) LOG_PRINTF(1, 2);

// Sees every message that passes the threshold, as formatted (before the
// visible-text encoding), with its level: for a program that also reports
// the messages elsewhere. Null (the default) for none.
using LogObserver = void (*)(int level, const char* text);
void set_log_observer(LogObserver observer);

// The visible-text encoding of messages (BSD strnvis): into an area of `size`
// bytes, always terminated; returns the encoded length.
constexpr int VIS_FLAGS_STDERR = 0x21;  // VIS_SAFE | VIS_OCTAL
constexpr int VIS_FLAGS_SYSLOG = 0x1b;  // VIS_CSTYLE | VIS_NL | VIS_TAB | VIS_OCTAL
int log_visible_text(char* out, size_t size, const char* text, int flags);
// `text` (up to a zero byte) in the visible-text encoding, on one line:
// control characters, tabs and line feeds, backslashes and bytes above 0x7e
// are escaped. For texts from files made by others, such as key comments,
// before they reach a terminal or a line-oriented output.
std::string visible_line(const std::string& text);

// The per-program exit hook. The default ends the process at once with the
// status (no stdio flush, no exit handlers); the agent installs one that
// removes its socket first.
using ExitHook = void (*)(int status);
void set_exit_hook(ExitHook hook);
[[noreturn]] void program_exit(int status);

// Thrown by fatal() inside a RecoverableScope. what() is the message text.
class FatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// While at least one RecoverableScope of the calling thread lives, fatal()
// throws FatalError.
class RecoverableScope {
public:
    RecoverableScope();
    ~RecoverableScope();
    RecoverableScope(const RecoverableScope&) = delete;
    RecoverableScope& operator=(const RecoverableScope&) = delete;
};

// True while a RecoverableScope of the calling thread lives (fatal() throws).
bool in_recoverable_scope();

// Runs `work` inside a recoverable scope. Returns true when it completed,
// false when it ended in a fatal error (already logged).
template <typename Work>
bool run_recoverable(Work&& work) {
    try {
        RecoverableScope scope;
        work();
        return true;
    } catch (const FatalError&) {
        return false;
    }
}
