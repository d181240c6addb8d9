/*
 * Exercises small system helpers one at a time: complete reads and writes, giving up user ids, key
 * file lines, tilde paths, temporary names, signal handlers, text parsers and bounded string
 * copies. Steps that cannot be undone, such as dropping ids, run in a forked child, which reports
 * through its exit status because a test failure recorded there would be lost with the process.
 * Fatal ends are caught by fatal_message and compared as text. The tests of ids must start as
 * root, since they switch to another user and then show that there is no way back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fatalcheck.h"
#include "logging.h"
#include "testutil.h"
#include "unique_fd.h"
#include "utilities.h"

namespace {

// Runs `body` in a forked child and returns its exit status.
int in_child(const std::function<int()>& body) {
    // The child leaves through _exit, so it neither runs the parent's exit handlers nor flushes a
    // second copy of buffered output.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives 128 plus the signal number, as in a shell. A crash with
    // SIGSEGV (11) becomes 139 and cannot pass for the 0 that means success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Both ends close themselves when the object goes, and a test may close one earlier with reset to
// produce an end of file.
struct Pipe {
    UniqueFd read, write;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

TEST(FullIo, ShortReadAtEndOfFileReportsEpipe) {
    Pipe p;
    ASSERT_EQ(::write(p.write.get(), "abc", 3), 3);
    // With the only write end closed, the reader meets end of file after three bytes. If it stayed
    // open, full_read would wait for the other seven without end.
    p.write.reset();
    char buf[10];
    // Cleared so that the EPIPE checked below must come from this call.
    errno = 0;
    EXPECT_EQ(full_read(p.read.get(), buf, sizeof buf), 3u);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(full_read(p.read.get(), buf, 0), 0u);
}

TEST(FullIo, OtherErrorsGiveZero) {
    Pipe p;
    ASSERT_EQ(::write(p.write.get(), "abc", 3), 3);
    char buf[4];
    // An error gives 0 and not -1, since the result is an unsigned count. Only the short count at
    // end of file keeps the bytes already read.
    EXPECT_EQ(full_read(p.write.get(), buf, sizeof buf), 0u);  // EBADF: write end
    EXPECT_EQ(full_write(-1, "x", 1), 0u);
}

TEST(FullIo, NonBlockingDescriptorsWaitAndComplete) {
    // A writer that delivers in small pieces with pauses; the reader's end is
    // non-blocking, so the reads meet EAGAIN between the pieces.
    Pipe toward, back;
    // The flag belongs to one end of a pipe. The child uses the opposite ends, so its own reads
    // and writes still block, although it shares these descriptors after the fork.
    ASSERT_EQ(::fcntl(toward.read.get(), F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(::fcntl(back.write.get(), F_SETFL, O_NONBLOCK), 0);
    const std::string message(300000, 'm');  // more than a pipe holds
    pid_t pid = ::fork();
    if (pid == 0) {
        // Ten pieces of 100 bytes make up the 1000 the parent asks for. The pauses leave the pipe
        // empty in between.
        for (size_t i = 0; i < 1000; i += 100) {
            if (::write(toward.write.get(), message.data() + i, 100) != 100) ::_exit(1);
            ::usleep(2000);
        }
        std::string got(message.size(), '\0');
        size_t n = 0;
        while (n < got.size()) {
            ssize_t r = ::read(back.read.get(), got.data() + n, got.size() - n);
            if (r <= 0) ::_exit(2);
            n += static_cast<size_t>(r);
        }
        ::_exit(got == message ? 0 : 3);
    }
    char buf[1000];
    // The parent reads first and writes second, the reverse of the child. Both sides depend on
    // this order, as each waits for the other.
    EXPECT_EQ(full_read(toward.read.get(), buf, sizeof buf), sizeof buf);
    EXPECT_EQ(std::string(buf, sizeof buf), message.substr(0, 1000));
    // The message does not fit in the pipe, so the write meets EAGAIN until the child has drained
    // some of it, and must then go on from where it stopped.
    EXPECT_EQ(full_write(back.write.get(), message.data(), message.size()), message.size());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exit status 1 means a short write in the child, 2 a failed read and 3 a message that arrived
    // changed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Privileges, SetUidDropsEveryIdForGood) {
    const passwd* pw = ::getpwuid(unprivileged_uid());
    ASSERT_NE(pw, nullptr);
    // Copied out because getpwuid returns storage that a later lookup may overwrite.
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    EXPECT_EQ(in_child([&] {
                  permanently_set_uid(pw);
                  uid_t r, e, s;
                  gid_t rg, eg, sg;
                  ::getresuid(&r, &e, &s);
                  ::getresgid(&rg, &eg, &sg);
                  // All three ids count. A saved id still at 0 would let the process become root
                  // again, which the last step tries.
                  if (r != uid || e != uid || s != uid) return 1;
                  if (rg != gid || eg != gid || sg != gid) return 2;
                  return ::setresuid(0, 0, 0) == -1 ? 0 : 3;  // no way back
              }),
              0);
    EXPECT_EQ(fatal_message([] { permanently_set_uid(nullptr); }),
              "permanently_set_uid: no user given");
}

TEST(Privileges, DropSuidKeepsOnlyTheGivenUser) {
    const uid_t uid = unprivileged_uid();
    EXPECT_EQ(in_child([&] {
                  // Real id of the user, effective and saved id of root: the state in which
                  // permanently_drop_suid has something to remove.
                  if (::setresuid(uid, 0, 0) != 0) return 1;  // as a set-user-id program runs
                  permanently_drop_suid(uid);
                  uid_t r, e, s;
                  ::getresuid(&r, &e, &s);
                  if (r != uid || e != uid || s != uid) return 2;
                  return ::seteuid(0) == -1 ? 0 : 3;
              }),
              0);
    EXPECT_EQ(in_child([&] {
                  // The child gives up root first, so the later change to uid 0 is not permitted.
                  // A drop that fails must end the program, because going on would mean running
                  // with the wrong ids.
                  if (::setresuid(uid, uid, uid) != 0) return 1;
                  const auto msg = fatal_message([] { permanently_drop_suid(0); });
                  return msg == "setresuid 0: Operation not permitted" ? 0 : 2;
              }),
              0);
}

TEST(KeyfileLines, LongLinesAreSkippedAndZeroLinesUncounted) {
    TempDir dir;
    const std::string path = dir.file("keys");
    // The explicit length 9 keeps the leading zero byte, where a plain C string would be empty.
    write_file(path, std::string("first\n") + std::string(20, 'L') + "\nsecond\n" +
                         std::string("\0ignored\n", 9) + "last");
    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[10];
    unsigned long lineno = 0;
    std::vector<std::pair<std::string, unsigned long>> got;
    while (read_keyfile_line(f, "keys", line, sizeof line, &lineno) == 0) got.emplace_back(line, lineno);
    std::fclose(f);
    const std::vector<std::pair<std::string, unsigned long>> expected = {
        {"first\n", 1}, {"second\n", 3}, {"last", 4}};
    EXPECT_EQ(got, expected);
}

TEST(TildeExpansion, HomeOfTheUidOrOfTheNamedUser) {
    const passwd* root = ::getpwuid(0);
    ASSERT_NE(root, nullptr);
    const std::string home = root->pw_dir;
    // A home such as "/" already ends in a slash, and the expansion must not double it.
    const std::string slash = home.back() == '/' ? home : home + "/";
    // Only a tilde at the very start is expanded. A name after it counts as a user only if a slash
    // follows: "~root/a/b" looks up root, while "~file" is a file in the home of the given uid.
    const std::pair<const char*, std::string> cases[] = {
        {"/etc/x", "/etc/x"},     {"rel/~x", "rel/~x"},
        {"~", slash},             {"~/.wyrk/id_rsa", slash + ".wyrk/id_rsa"},
        {"~root/a/b", slash + "a/b"}, {"~file", slash + "file"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(tilde_expand_filename(path, 0), expected) << path;

    EXPECT_EQ(fatal_message([] { tilde_expand_filename("~no-such-user-x/a", 0); }),
              "tilde_expand_filename: No such user no-such-user-x");
    EXPECT_EQ(fatal_message([] { tilde_expand_filename("~/a", 4000000000u); }),
              "tilde_expand_filename: No such uid 4000000000");
    const std::string long_user = "~" + std::string(128, 'u') + "/a";
    EXPECT_EQ(fatal_message([&] { tilde_expand_filename(long_user.c_str(), 0); }),
              "tilde_expand_filename: ~username too long");
    // The expansion replaces "~/" with the home and its slash. For a home of "/root/", 6 + 4089 =
    // 4095 characters, which together with the terminator fill 4096 bytes. One more character is
    // refused, not cut off.
    const std::string long_path = "~/" + std::string(4096 - slash.size() - 1, 'p');
    EXPECT_EQ(tilde_expand_filename(long_path.c_str(), 0).size(), 4095u);
    const std::string too_long = long_path + "p";
    EXPECT_EQ(fatal_message([&] { tilde_expand_filename(too_long.c_str(), 0); }),
              "tilde_expand_filename: Path too long");
}

TEST(TemporaryNames, SystemCallsCreatePrivateUniqueEntries) {
    TempDir dir;
    // mkstemp writes the chosen name over the template, so it needs a string that can be modified.
    std::string file_template = dir.file("f.XXXXXXXXXX");
    UniqueFd fd(::mkstemp(file_template.data()));
    ASSERT_TRUE(fd.valid());
    struct stat st {};
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(file_template, dir.file("f.XXXXXXXXXX"));

    // Every "X" of a long template is replaced, not only the last six.
    std::string dir_template = dir.file("d.XXXXXXXXXX");
    ASSERT_NE(make_temp_dir(dir_template.data()), nullptr);
    ASSERT_EQ(::stat(dir_template.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Skips the directory, a slash and "d." to reach the first four of the ten placeholders. These
    // are the ones that would stay if only the last six were filled in.
    const std::string leading = dir_template.substr(dir.path().size() + 3, 4);
    EXPECT_NE(leading, "XXXX") << dir_template;

    // A missing parent directory is an error; it is not created on the way.
    std::string orphan = dir.file("missing/f.XXXXXX");
    EXPECT_EQ(::mkstemp(orphan.data()), -1);
    EXPECT_EQ(errno, ENOENT);
}

// The C library adds its own restorer flag to every installed action.
constexpr int SA_RESTORER_FLAG = 0x04000000;

// The signal is never raised, so the handlers only serve as two different addresses to compare.
void handler_a(int) {}
void handler_b(int) {}

TEST(Signals, InstallsOnceAndReturnsThePrevious) {
    // The first handler is kept so that the end of the test can put it back for the rest of the
    // process.
    const sighandler_t original = set_signal_handler(SIGUSR1, handler_a);
    EXPECT_EQ(set_signal_handler(SIGUSR1, handler_a), handler_a);
    EXPECT_EQ(set_signal_handler(SIGUSR1, handler_b), handler_a);
    struct sigaction sa {};
    ::sigaction(SIGUSR1, nullptr, &sa);
    // No SA_RESTART is set, so a blocking call interrupted by the signal may fail with EINTR and
    // its caller has to expect that.
    EXPECT_EQ(sa.sa_flags & ~SA_RESTORER_FLAG, 0);
    set_signal_handler(SIGUSR1, original);

    EXPECT_EQ(set_signal_handler(-1, handler_a), SIG_ERR);
}

TEST(Parsers, Ports) {
    // 0 and 65535 are the ends of the accepted range. Text after the digits makes the whole value
    // invalid instead of being ignored.
    const std::pair<const char*, int> cases[] = {
        {"22", 22}, {"0", 0}, {"65535", 65535}, {"65536", -1}, {"22a", -1}, {"", -1}, {"-1", -1},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(parse_port(text), port) << text;
}

TEST(Parsers, TunnelIds) {
    struct Case {
        const char* text;
        int local;
        int remote;
    };
    // The part after the first colon is judged first. If it is bad, both results are errors, as in
    // "1:x"; if only the local part is bad, the remote value is already stored, as in "x:1".
    const Case cases[] = {
        {"any:3", TUNNEL_ID_ANY, 3},
        {"5", 5, TUNNEL_ID_ANY},
        {"ANY", TUNNEL_ID_ANY, TUNNEL_ID_ANY},
        {"1:x", TUNNEL_ID_ERROR, TUNNEL_ID_ERROR},
        {"x:1", TUNNEL_ID_ERROR, 1},
        {"7:any", 7, TUNNEL_ID_ANY},
        {"2147483645", TUNNEL_ID_MAX, TUNNEL_ID_ANY},
        {"2147483646", TUNNEL_ID_ERROR, TUNNEL_ID_ANY},
        {"1:2:3", TUNNEL_ID_ERROR, TUNNEL_ID_ERROR},  // the remote part is "2:3"
    };
    for (const auto& c : cases) {
        // Starts at a value that no case expects, so a result left unwritten would be noticed.
        int remote = -1;
        EXPECT_EQ(parse_tunnel_id(c.text, &remote), c.local) << c.text;
        EXPECT_EQ(remote, c.remote) << c.text;
    }
    EXPECT_EQ(parse_tunnel_id("any", nullptr), TUNNEL_ID_ANY);
    // Without a place for the remote id the text must be a single id, so the colon itself makes it
    // invalid.
    EXPECT_EQ(parse_tunnel_id("4:5", nullptr), TUNNEL_ID_ERROR);
}

// All pieces that a cursor-advancing splitter (next_config_word,
// split_host_port) yields for a text; "<none>" marks a null piece.
std::vector<std::string> pieces(char* (*split)(char**), const char* text) {
    // The splitters cut the text in place by writing terminators, so each call works on its own
    // copy.
    std::string copy = text;
    char* cursor = copy.data();
    std::vector<std::string> out;
    while (cursor != nullptr) {
        char* piece = split(&cursor);
        out.push_back(piece ? piece : "<none>");
        // A null piece reports malformed text. The cursor need not have moved then, so going on
        // could loop for ever.
        if (!piece) break;
    }
    return out;
}

TEST(Parsers, ConfigWords) {
    using Words = std::vector<std::string>;
    // One "=" with the blanks around it counts as a single separator, so "Port = 22" gives two
    // words and "Port==22" has an empty word between the signs. An opening quote without its
    // partner gives a null piece.
    const std::pair<const char*, Words> cases[] = {
        {"Host \"my host\"", {"Host", "my host", ""}},
        {"Port 22", {"Port", "22"}},
        {"Port=22", {"Port", "22"}},
        {"Port = 22", {"Port", "22"}},
        {"Port  \t 22\n", {"Port", "22", ""}},
        {"Port==22", {"Port", "", "22"}},
        {"Port \"22", {"Port", "<none>"}},
        {"User a\"b c\"d", {"User", "ab c", ""}},  // the closing quote ends the line
        {"", {""}},
    };
    for (const auto& [line, words] : cases) EXPECT_EQ(pieces(next_config_word, line), words) << line;
}

TEST(Parsers, HostPortFields) {
    using Fields = std::vector<std::string>;
    // A colon or a slash ends a field, except inside brackets, where the colons belong to the
    // address. After the closing bracket only a separator or the end may follow.
    const std::pair<const char*, Fields> cases[] = {
        {"host:22", {"host", "22"}},
        {"[::1]:22", {"[::1]", "22"}},
        {"[fe80::1]/64", {"[fe80::1]", "64"}},
        {"10.0.0.1", {"10.0.0.1"}},
        {"a:", {"a", ""}},
        {"[::1]x", {"<none>"}},
        {"[::1", {"<none>"}},
    };
    for (const auto& [text, fields] : cases) EXPECT_EQ(pieces(split_host_port, text), fields) << text;

    // Brackets are removed only as a pair; a lone one is part of the text and stays.
    const std::pair<const char*, const char*> brackets[] = {
        {"[::1]", "::1"}, {"::1", "::1"}, {"[x", "[x"}, {"x]", "x]"}, {"[", "["}, {"[]", ""},
    };
    for (const auto& [text, stripped] : brackets) {
        std::string copy = text;
        EXPECT_STREQ(strip_brackets(copy.data()), stripped) << text;
    }
}

TEST(BoundedStrings, CopyAndAppendTruncateAndReportTheWantedLength) {
    char buf[6];
    EXPECT_EQ(copy_bounded(buf, "abc", sizeof buf), 3u);
    EXPECT_STREQ(buf, "abc");
    // The buffer takes five characters and a terminator. "abc" and "defgh" want 3 + 5 = 8, so the
    // text is cut to "abcde"; a result not below the size tells the caller about the cut.
    EXPECT_EQ(append_bounded(buf, "defgh", sizeof buf), 8u);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(copy_bounded(buf, "0123456789", sizeof buf), 10u);
    EXPECT_STREQ(buf, "01234");
    buf[0] = 'z';
    EXPECT_EQ(copy_bounded(buf, "abc", 0), 3u);
    EXPECT_EQ(buf[0], 'z');  // a size of 0 writes nothing
    // Appending to an area that holds no terminator within size writes nothing.
    char full[3] = {'x', 'y', 'z'};
    // With no terminator found, the existing length counts as the full size: 3 + 2 = 5.
    EXPECT_EQ(append_bounded(full, "ab", sizeof full), 5u);
    EXPECT_EQ(std::string(full, 3), "xyz");
}

TEST(ResolverErrors, SystemErrorsUseErrno) {
    // For EAI_SYSTEM the real cause is in errno, so it has to be read before another call changes
    // it. Other codes use the resolver's own text.
    errno = ENOENT;
    EXPECT_STREQ(resolver_error_text(EAI_SYSTEM), std::strerror(ENOENT));
    EXPECT_STREQ(resolver_error_text(EAI_NONAME), gai_strerror(EAI_NONAME));
}

}  // namespace
