/*
 * Gives the programs their low-level helpers: transfers that run to completion, permanent id
 * changes, text parsers and guarded file opening. None of the functions keeps state of its own
 * between calls. The parsers next_config_word and split_host_port leave their position in the
 * caller's cursor and write zero bytes into the caller's text, so that text must be writable and
 * outlive the words returned. The id functions first set and then read back the ids, ending in
 * fatal on a mismatch. open_write_target asks may_follow_link_at before it opens a link.
 */
#include "utilities.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

#include <bsd/string.h>

#include "logging.h"
#include "startup.h"
#include "unique_fd.h"

#ifndef SA_INTERRUPT
#define SA_INTERRUPT 0x20000000
#endif

size_t full_io(IoOp op, int fd, void* area, size_t length) {
    auto* p = static_cast<char*>(area);
    size_t done = 0;
    // Each pass asks only for what is outstanding: with 10 bytes wanted and 4 done, the next call
    // requests 6 at area + 4. A length of 0 skips the loop and returns 0 with errno untouched, so
    // 0 means failure only when more was asked for.
    while (done < length) {
        const ssize_t r = op == IoOp::READ ? ::read(fd, p + done, length - done)
                                           : ::write(fd, p + done, length - done);
        if (r == -1) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Without this wait a non-blocking descriptor would make the loop spin. The result
                // of poll is ignored because the repeated read or write reports the state of the
                // descriptor itself.
                pollfd pfd{fd, static_cast<short>(op == IoOp::READ ? POLLIN : POLLOUT), 0};
                ::poll(&pfd, 1, -1);
                continue;
            }
            return 0;
        }
        if (r == 0) {
            errno = EPIPE;
            return done;
        }
        done += static_cast<size_t>(r);
    }
    return done;
}

namespace {

// Asks the kernel for the ids again, so that a change that reported success without taking effect
// still ends the process.
void verify_uid(const char* who, uid_t uid) {
    if (::getuid() != uid || ::geteuid() != uid)
        fatal("%s: euid incorrect uid:%u euid:%u (should be %u)", who,
              static_cast<unsigned>(::getuid()), static_cast<unsigned>(::geteuid()),
              static_cast<unsigned>(uid));
}

// Real, effective and saved ids change in one call; a saved id left at its old value would let the
// process switch back to it.
void set_all_uids(uid_t uid) {
    if (::setresuid(uid, uid, uid) < 0)
        fatal("setresuid %u: %.100s", static_cast<unsigned>(uid), std::strerror(errno));
}

}  // namespace

void permanently_set_uid(const passwd* pw) {
    if (pw == nullptr) fatal("permanently_set_uid: no user given");
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    debug1("permanently_set_uid: %u/%u", static_cast<unsigned>(uid), static_cast<unsigned>(gid));
    // The group ids go first: once the user ids have lost their privilege, the process may no
    // longer change its groups.
    if (::setresgid(gid, gid, gid) < 0)
        fatal("setresgid %u: %.100s", static_cast<unsigned>(gid), std::strerror(errno));
    set_all_uids(uid);
    if (::getgid() != gid || ::getegid() != gid)
        fatal("%s: egid incorrect gid:%u egid:%u (should be %u)", "permanently_set_uid",
              static_cast<unsigned>(::getgid()), static_cast<unsigned>(::getegid()),
              static_cast<unsigned>(gid));
    verify_uid("permanently_set_uid", uid);
}

void permanently_drop_suid(uid_t uid) {
    debug1("permanently_drop_suid: %u", static_cast<unsigned>(uid));
    set_all_uids(uid);
    verify_uid("permanently_drop_suid", uid);
}

int read_keyfile_line(FILE* stream, const char* filename, char* area, size_t size,
                      unsigned long* lineno) {
    while (std::fgets(area, static_cast<int>(size), stream) != nullptr) {
        // Such a line has a strlen of 0, and the index below would fall before the start of the
        // area.
        if (area[0] == '\0') continue;
        ++*lineno;
        // A line is whole when it ends in a line feed or when the stream ended, which admits a
        // last line without one. With size 8, "abcdefghij" fills 7 bytes and meets neither test,
        // so the loop below discards the rest and the next fgets starts on a new line. The long
        // line has been counted by then, which keeps *lineno in step with the file.
        if (area[std::strlen(area) - 1] == '\n' || std::feof(stream)) return 0;
        debug1("%s: %s line %lu exceeds size limit", "read_keyfile_line", filename, *lineno);
        int c;
        while ((c = std::fgetc(stream)) != '\n' && c != EOF) {
        }
    }
    return -1;
}

std::string tilde_expand_filename(const char* path, uid_t uid) {
    constexpr size_t PATH_LIMIT = 4096;
    constexpr size_t USER_LIMIT = 127;
    if (*path != '~') return path;
    const char* rest = path + 1;
    const char* slash = std::strchr(rest, '/');
    const passwd* pw;
    // Only a name followed by a slash selects another user. "~/x" has its slash at rest and "~x"
    // has none, so both take the home of uid.
    if (slash != nullptr && slash > rest) {
        const std::string user(rest, slash);
        if (user.size() > USER_LIMIT) fatal("tilde_expand_filename: ~username too long");
        pw = ::getpwnam(user.c_str());
        if (pw == nullptr) fatal("tilde_expand_filename: No such user %s", user.c_str());
    } else {
        pw = ::getpwuid(uid);
        if (pw == nullptr) fatal("tilde_expand_filename: No such uid %ld", static_cast<long>(uid));
    }
    std::string expanded = pw->pw_dir;
    // A home of "/home/a" turns "~/x" into "/home/a/x"; a home of "/" already ends in a slash and
    // gives "/x", not "//x".
    if (expanded.empty() || expanded.back() != '/') expanded += '/';
    expanded += slash ? slash + 1 : rest;
    if (expanded.size() >= PATH_LIMIT) fatal("tilde_expand_filename: Path too long");
    return expanded;
}

sighandler_t set_signal_handler(int sig, sighandler_t handler) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == -1) return SIG_ERR;
    // When the handler is already in place nothing is written, so the mask and flags it was
    // installed with stay as they are.
    if (old.sa_handler != handler) {
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        // SA_RESTART is left out, so a blocking read or write interrupted by the handler returns
        // EINTR and its caller has to retry, as full_io does.
        sa.sa_flags = sig == SIGALRM ? SA_INTERRUPT : 0;
        sa.sa_handler = handler;
        if (::sigaction(sig, &sa, nullptr) == -1) return SIG_ERR;
    }
    return old.sa_handler;
}

const char* resolver_error_text(int code) {
    // For EAI_SYSTEM the cause is in errno, so call this before anything else can change errno.
    return code == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(code);
}

int parse_port(const char* text) {
    const char* errstr;
    const long long port = parse_bounded_number(text, 0, 65535, &errstr);
    // Failure is read from errstr, since 0 is itself a valid port.
    return errstr ? -1 : static_cast<int>(port);
}

namespace {

int parse_one_tunnel_id(const char* text) {
    if (::strcasecmp(text, "any") == 0) return TUNNEL_ID_ANY;
    const char* errstr;
    const long long id = parse_bounded_number(text, 0, TUNNEL_ID_MAX, &errstr);
    return errstr ? TUNNEL_ID_ERROR : static_cast<int>(id);
}

}  // namespace

int parse_tunnel_id(const char* text, int* remote) {
    if (remote == nullptr) return parse_one_tunnel_id(text);
    *remote = TUNNEL_ID_ANY;
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) return parse_one_tunnel_id(text);
    *remote = parse_one_tunnel_id(colon + 1);
    // "3:any" returns 3 and stores TUNNEL_ID_ANY in *remote. An error in either half makes the
    // result TUNNEL_ID_ERROR.
    const int local = parse_one_tunnel_id(std::string(text, colon).c_str());
    return *remote == TUNNEL_ID_ERROR ? TUNNEL_ID_ERROR : local;
}

char* next_config_word(char** cursor) {
    constexpr const char* WHITESPACE = " \t\r\n";
    if (*cursor == nullptr) return nullptr;
    char* word = *cursor;
    char* sep = std::strpbrk(word, " \t\r\n\"=");
    if (sep == nullptr) {
        *cursor = nullptr;
        return word;
    }
    if (*sep == '"') {
        // Moving the tail one place left removes the opening quote, so text in front of it joins
        // the quoted part: ab"c d" becomes the single word abc d.
        std::memmove(sep, sep + 1, std::strlen(sep));  // the terminating zero moves too
        char* close = std::strchr(sep, '"');
        *cursor = close;
        if (close == nullptr) return nullptr;
        *close = '\0';
        return word;
    }
    // At most one equals sign is taken as separator. "a = b" ends its word at the blank, then
    // passes over "=" and the next blank to rest on "b". "a==b" ends at the first sign and leaves
    // "=b", whose first word is empty.
    const bool was_equals = *sep == '=';
    *sep = '\0';
    char* p = sep + 1;
    p += std::strspn(p, WHITESPACE);
    if (*p == '=' && !was_equals) {
        ++p;
        p += std::strspn(p, WHITESPACE);
    }
    *cursor = p;
    return word;
}

char* split_host_port(char** cursor) {
    if (cursor == nullptr || *cursor == nullptr) return nullptr;
    char* field = *cursor;
    char* end;
    // The search for the end starts at the closing bracket, so the colons of "[::1]:22" do not
    // split the address. The field comes back as "[::1]" with its brackets, which strip_brackets
    // can remove, and the cursor rests on "22".
    if (*field == '[') {
        end = std::strchr(field, ']');
        if (end == nullptr) return nullptr;
        ++end;
    } else {
        end = std::strpbrk(field, ":/");
        if (end == nullptr) end = field + std::strlen(field);
    }
    switch (*end) {
    case '\0':
        *cursor = nullptr;
        break;
    case ':':
    case '/':
        *end = '\0';
        *cursor = end + 1;
        break;
    // Reached only after a closing bracket followed by other text, as in "[::1]x"; the text and
    // the cursor are left unchanged.
    default:
        return nullptr;
    }
    return field;
}

char* strip_brackets(char* text) {
    const size_t len = std::strlen(text);
    if (len >= 2 && text[0] == '[' && text[len - 1] == ']') {
        text[len - 1] = '\0';
        return text + 1;
    }
    return text;
}

size_t copy_bounded(char* dst, const char* src, size_t size) { return ::strlcpy(dst, src, size); }

size_t append_bounded(char* dst, const char* src, size_t size) { return ::strlcat(dst, src, size); }

int readable_file_error(const char* path) {
    // Not blocking on a FIFO that has no writer.
    const UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno;
    struct stat st;
    if (::fstat(fd.get(), &st) == -1) return errno;
    // Opening a directory read-only succeeds, so it has to be recognised by its type here.
    return S_ISDIR(st.st_mode) ? EISDIR : 0;
}

bool may_follow_link_at(const char* path) {
    struct stat link;
    if (::lstat(path, &link) == -1 || !S_ISLNK(link.st_mode) || link.st_uid == ::geteuid()) return true;
    std::string folder(path);
    const size_t slash = folder.find_last_of('/');
    // "a" gives ".", "/a" gives "/" and "/tmp/a" gives "/tmp".
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    struct stat dir;
    // If the folder cannot be examined, the link is refused as well.
    if (::stat(folder.c_str(), &dir) == 0 &&
        (!(dir.st_mode & S_ISVTX) || !(dir.st_mode & S_IWOTH) || dir.st_uid == link.st_uid))
        return true;
    error("%s is a symbolic link of another user in a shared folder: not followed", path);
    return false;
}

int open_write_target(const char* path, int flags, mode_t mode) {
    struct stat st;
    const bool link = ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
    if (link && !may_follow_link_at(path)) {
        errno = EPERM;
        return -1;
    }
    return ::open(path, flags | O_CLOEXEC | (link ? 0 : O_NOFOLLOW), mode);
}

char* make_temp_dir(char* tmpl) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    size_t end = std::strlen(tmpl);
    size_t start = end;
    while (start > 0 && tmpl[start - 1] == 'X') --start;
    // With ten trailing X the first four become letters and six remain for mkdtemp; with six or
    // fewer the loop does not run. Writing i + 6 < end avoids end - 6, which would wrap for a
    // short template.
    for (size_t i = start; i + 6 < end; ++i) {
        uint8_t pick;
        random_bytes(&pick, 1);
        tmpl[i] = letters[pick % (sizeof letters - 1)];
    }
    return ::mkdtemp(tmpl);
}
