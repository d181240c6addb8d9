// Small routines every program shares: complete reads and writes, dropping
// privileges for good, file helpers, signal installation, the parsers of
// ports, tunnel ids, configuration words and host:port lists, and the
// bounded string copies. Base64 and the process random generator have their
// own headers, included here so that this one header brings them all.
#pragma once

#include <pwd.h>
#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "base64.h"
#include "randomgen.h"

// Complete I/O: loops until `length` bytes are transferred. EINTR retries;
// EAGAIN waits with poll(2) and retries; any other error returns 0; end of
// file sets errno to EPIPE and returns the count so far. Callers compare the
// result with the length they asked for.
enum class IoOp { READ, WRITE };
size_t full_io(IoOp op, int fd, void* area, size_t length);
inline size_t full_read(int fd, void* area, size_t length) {
    return full_io(IoOp::READ, fd, area, length);
}
// The area is only read from; full_io takes one pointer type for both uses.
inline size_t full_write(int fd, const void* area, size_t length) {
    return full_io(IoOp::WRITE, fd, const_cast<void*>(area), length);
}

// Set all group and user ids to the entry's for good and verify it; every
// failure is fatal.
void permanently_set_uid(const passwd* pw);
// Set all user ids to `uid` for good and verify it; every failure is fatal.
void permanently_drop_suid(uid_t uid);

// Reads the next line (at most size - 1 bytes) into `area`. Lines starting
// with a zero byte are skipped uncounted; longer lines are logged and
// skipped. Returns 0 with a line, -1 at end of file.
int read_keyfile_line(FILE* stream, const char* filename, char* area, size_t size,
                      unsigned long* lineno);
// "~/x", "~", "~x" expand with the home of `uid`, "~user/x" with that user's
// home; other paths come back unchanged. Unknown users, over-long user names
// and results of 4096 bytes or more are fatal.
std::string tilde_expand_filename(const char* path, uid_t uid);

// 0 when `path` can be opened for reading and is not a directory; else the
// errno value that tells why (EISDIR for a directory), for a message that
// names the real cause before any question about the file's contents.
[[nodiscard]] int readable_file_error(const char* path);

// Whether a write to `path` may follow a symbolic link found there. The
// rule is the kernel's protected_symlinks one, kept whatever the system's
// setting: a link is followed when it belongs to the writer (effective user
// id), when it belongs to the owner of its folder, or when that folder is
// not sticky and world-writable. true also when `path` is no link; a refusal
// is logged naming the link.
[[nodiscard]] bool may_follow_link_at(const char* path);
// open(2) of a file to write under that rule: -1 with errno EPERM for a link
// that may not be followed; any other path is opened so that a link put
// there meanwhile is not followed either.
int open_write_target(const char* path, int flags, mode_t mode);

// mkdtemp(3) for templates with any number of trailing "X" characters: the
// system fills only the last six, so the ones before them become random
// letters first. Returns `tmpl` with the directory created (mode 0700), or
// nullptr with errno set.
char* make_temp_dir(char* tmpl);

// Installs `handler` with an empty mask and no flags (SA_INTERRUPT for
// SIGALRM) unless it is already installed. Returns the previous handler, or
// SIG_ERR.
sighandler_t set_signal_handler(int sig, sighandler_t handler);

// The text of a getaddrinfo/getnameinfo error code.
const char* resolver_error_text(int code);

// A port number 0-65535, or -1.
int parse_port(const char* text);

constexpr int TUNNEL_ID_ANY = 0x7fffffff;
constexpr int TUNNEL_ID_ERROR = 0x7ffffffe;
constexpr int TUNNEL_ID_MAX = 0x7ffffffd;
// "any" or a number up to TUNNEL_ID_MAX; with `remote`, "local:remote" too
// (remote defaults to TUNNEL_ID_ANY). Errors give TUNNEL_ID_ERROR.
int parse_tunnel_id(const char* text, int* remote);

// The next word of a configuration line, modifying the line in place and
// advancing `*cursor` (nullptr once the line is used up). Words are
// separated by white space or one "=" (with white space around it); a double
// quoted word may contain separators; after it the cursor rests on the
// closing quote's place, so the next word is empty. An unterminated quote
// gives nullptr.
char* next_config_word(char** cursor);
// The next field of a colon-separated host:port list, modifying the text in
// place. A field in brackets may contain colons; a field also ends at "/".
// Returns nullptr when the list is used up or a bracket is misplaced.
char* split_host_port(char** cursor);
// Removes one pair of enclosing brackets in place; returns the start of the
// inner text (or `text` unchanged when it is not enclosed).
char* strip_brackets(char* text);

// The BSD strlcpy/strlcat contracts: at most size - 1 bytes, always
// terminated when size > 0; the result is the length tried, so a result of
// `size` or more means truncation.
size_t copy_bounded(char* dst, const char* src, size_t size);
size_t append_bounded(char* dst, const char* src, size_t size);
