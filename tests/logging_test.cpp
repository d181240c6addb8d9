/*
 * Checks the log with its escaping and fatal exits, together with small helpers for memory, number
 * and interval parsing, and startup. Messages are formatted, cut, made visible and then read back
 * from captured standard error. Cases that end the process run in a child through EXPECT_EXIT, so
 * their exit status and last words can be checked while the test program goes on. The log level is
 * shared by the whole process, so tests that depend on it set it first.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "logcapture.h"
#include "logging.h"
#include "startup.h"
#include "xmalloc.h"

namespace {

// Starts each test at the info level with output to standard error, so the debug3 level set inside
// one test does not leak into the next.
class Logging : public testing::Test {
protected:
    void SetUp() override { log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_AUTH, 1); }
};

TEST_F(Logging, ThresholdAndPrefixesOnStandardError) {
    StderrCapture capture;
    debug1("hidden %d", 1);
    log_info("shown %d", 2);
    error("bare error");
    EXPECT_EQ(capture.take(), "shown 2\nbare error\n");
    log_init("test", LOG_LEVEL_DEBUG3, LOG_FACILITY_AUTH, 1);
    debug3("deep");
    EXPECT_EQ(capture.take(), "debug3: deep\n");
}

TEST_F(Logging, VisibleTextOnStandardError) {
    StderrCapture capture;
    // The literal is split after \x1b because a hex escape takes in every hex digit that follows,
    // and the letter b is one. The escapes come out in octal: 0x1b is 033 and 0xe9 is 351. The
    // backslash is doubled, which keeps it apart from an escape, and the tab passes as it is.
    log_info("a\x1b" "b\xe9\\c\td");
    EXPECT_EQ(capture.take(), "a\\033b\\351\\\\c\td\n");
}

TEST_F(Logging, LongMessagesAreCut) {
    StderrCapture capture;
    std::string text(2000, 'x');
    log_info("%s", text.c_str());
    // 1023 characters survive the formatting; the CR LF no longer fits.
    EXPECT_EQ(capture.take(), std::string(1023, 'x'));
}

struct VisCase {
    const char* in;
    int flags;
    const char* out;
};

TEST(VisibleText, EncodingTable) {
    // The two flag sets differ in the control characters they let through: standard error keeps
    // bell, backspace, return, newline and tab, while for syslog these are escaped too.
    const VisCase cases[] = {
        {"plain text ~", VIS_FLAGS_STDERR, "plain text ~"},
        {"\a\b\r\n\t", VIS_FLAGS_STDERR, "\a\b\r\n\t"},
        {"\x7f\x01\xff", VIS_FLAGS_STDERR, "\\177\\001\\377"},
        {"\t\n\r\b\a\v\f", VIS_FLAGS_SYSLOG, "\\t\\n\\r\\b\\a\\v\\f"},
        {"\\ \x1b", VIS_FLAGS_SYSLOG, "\\\\ \\033"},
    };
    for (const auto& c : cases) {
        char out[64];
        log_visible_text(out, sizeof out, c.in, c.flags);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    // "ab", the four characters of \033 and the terminator need 7 bytes, one more than there are.
    char small[6];
    log_visible_text(small, sizeof small, "ab\x1b", VIS_FLAGS_STDERR);
    EXPECT_STREQ(small, "ab");  // an escape that does not fit whole is left out
}

TEST(LogLevelNames, Table) {
    EXPECT_EQ(log_level_from_name("debug"), 5);
    EXPECT_EQ(log_level_from_name("silent"), 0);
    EXPECT_EQ(log_level_from_name("Debug3"), 7);
    EXPECT_EQ(log_level_from_name("loud"), -1);
    EXPECT_EQ(log_level_from_name(nullptr), -1);
}

// A fatal error ends with 255, whereas a bad level or facility given to log_init ends with 1. The
// expected texts are regular expressions searched for in the child's standard error.
TEST(LoggingDeath, FatalAndBadInit) {
    EXPECT_EXIT(fatal("gone %d", 7), testing::ExitedWithCode(255), "gone 7");
    EXPECT_EXIT(log_init("x", 9, 0, 1), testing::ExitedWithCode(1),
                "Unrecognized internal syslog level code 9");
    EXPECT_EXIT(log_init("x", 3, 12, 0), testing::ExitedWithCode(1),
                "Unrecognized internal syslog facility code 12");
}

TEST(LoggingDeath, ExitHookRunsBeforeTheExit) {
    EXPECT_EXIT({
        set_exit_hook([](int status) {
            // The hook ends the process itself with the status it was handed. If it cannot write
            // it exits with 1 instead, which fails the expected 255. The pattern also fixes the
            // order: message first, hook second.
            if (::write(2, "hook\n", 5) != 5) ::_exit(1);
            ::_exit(status + 0);
        });
        fatal("bye");
    }, testing::ExitedWithCode(255), "bye\nhook");
}

TEST(Recoverable, FatalThrowsWithItsText) {
    try {
        // While the scope is alive, fatal throws FatalError instead of ending the process; the
        // return in the handler is what skips the failure below.
        RecoverableScope scope;
        fatal("bad thing %d", 3);
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "bad thing 3");
        return;
    }
    ADD_FAILURE() << "fatal did not throw";
}

TEST(MemoryDeath, WrappersRefuseZeroAndNull) {
    EXPECT_EXIT(xmalloc(0), testing::ExitedWithCode(255), "xmalloc: zero size");
    EXPECT_EXIT(xcalloc(0, 4), testing::ExitedWithCode(255), "xcalloc: zero size");
    // Half of SIZE_MAX times 4 does not fit in size_t, so the product has to be refused before it
    // is used. The star is escaped because the text is a regular expression.
    EXPECT_EXIT(xcalloc(SIZE_MAX / 2, 4), testing::ExitedWithCode(255), "xcalloc: nmemb \\* size > SIZE_T_MAX");
    EXPECT_EXIT(xfree(nullptr), testing::ExitedWithCode(255), "xfree: NULL pointer given as argument");
    void* p = xrealloc(nullptr, 4, 4);  // a null pointer allocates afresh
    ASSERT_NE(p, nullptr);
    xfree(p);
}

TEST(TimeInterval, Table) {
    // The parts add up, and a number without a unit counts as seconds: 1h30m is 3600 + 1800 = 5400
    // and 10s5 is 15. Overflow gives -1 wherever it happens: in the digits, in the multiplication
    // (3000000000000000 weeks) or in the sum (the largest long plus 1).
    const std::pair<const char*, long> cases[] = {
        {"90", 90}, {"1h30m", 5400}, {"2W", 1209600}, {"10s5", 15}, {"1d", 86400},
        {"", -1}, {"5x", -1}, {"-5", -1}, {"h", -1}, {"99999999999999999999", -1},
        {"9223372036854775807", 9223372036854775807L}, {"3000000000000000w", -1},
        {"9223372036854775807s1", -1},
    };
    for (const auto& [text, seconds] : cases) EXPECT_EQ(parse_time_interval(text), seconds) << text;
    EXPECT_EQ(parse_time_interval(nullptr), -1);
}

TEST(BoundedNumber, Table) {
    struct Case {
        const char* text;
        long long value;
        const char* err;
    };
    const Case cases[] = {
        {"4242", 4242, nullptr}, {"1", 0, "too small"}, {"12x", 0, "invalid"},
        {"", 0, "invalid"},      {"2147483648", 0, "too large"},
        {"99999999999999999999", 0, "too large"},
    };
    for (const auto& c : cases) {
        // The starting text proves that success really sets err to null. On failure the value is
        // 0, so err is what tells a refusal from a result.
        const char* err = "unset";
        EXPECT_EQ(parse_bounded_number(c.text, 2, 2147483647, &err), c.value) << c.text;
        if (c.err) EXPECT_STREQ(err, c.err) << c.text;
        else EXPECT_EQ(err, nullptr) << c.text;
    }
    const char* err;
    // A range whose minimum is above its maximum is refused as "invalid", whatever the number is.
    EXPECT_EQ(parse_bounded_number("5", 9, 1, &err), 0);
    EXPECT_STREQ(err, "invalid");
}

TEST(Startup, NonblockAndGostEngine) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    EXPECT_EQ(set_nonblock(p[0]), 0);
    EXPECT_TRUE(::fcntl(p[0], F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(set_nonblock(p[0]), 0);
    ::close(p[0]);
    ::close(p[1]);
    // The number no longer names an open descriptor, so the call has to report failure.
    EXPECT_EQ(set_nonblock(p[0]), -1);

    ENGINE* e = crypto_init();
    ASSERT_NE(e, nullptr) << "the gost engine is not installed";
    EXPECT_EQ(gost_engine(), e);
    check_crypto_version();
    check_random_seeded();
}

}  // namespace
