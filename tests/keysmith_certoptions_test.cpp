// The certificate options as keysmith reads them from its command line:
// failures end the program while the options are read, before any file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certoptions.h"
#include "fatalcheck.h"
#include "logging.h"
#include "settings.h"
#include "testutil.h"

namespace {

// Sets neither an input nor a working directory, as the runs here are expected to end before a key
// file matters.
RunResult keysmith(std::vector<std::string> args) {
    args.insert(args.begin(), program_path("keysmith"));
    return run_program(args);
}

TEST(KeysmithCertOptions, BadOptionsAreFatalWhileParsing) {
    // The rows add something that could fail later, such as a missing key file or clashing modes.
    // The exact match on the error output proves that only the bad option is reported. Equal start
    // and end dates count as an empty interval.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        // A refused combination later on the line is never reached.
        {{"-V", ":20250101", "-p", "-c"}, "Invalid certificate life specification :20250101"},
        {{"-V", "20250101:20250101", "-s", "ca", "no-such-key"}, "Empty certificate validity interval"},
        {{"-V", "250101:20260101"}, "Invalid certificate time format 250101"},
        {{"-O", "no-pty", "-O", "CLEAR", "-l", "-H"}, "Unsupported certificate constraint \"CLEAR\""},
    };
    for (const auto& c : cases) {
        RunResult r = keysmith(c.args);
        EXPECT_EQ(r.status, 255) << c.message;
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_EQ(r.out, "");
    }
}

// Starts from default settings, which grant all flags, and applies the words one after another to
// the same object. A refused word ends in a fatal error, so no settings are returned then.
KeysmithSettings after_words(const std::vector<std::string>& words) {
    KeysmithSettings s;
    for (const auto& w : words) apply_permission_option(s, w.c_str());
    return s;
}

TEST(PermissionOptions, WordsApplyInCommandLineOrder) {
    // The row with permit-pty on both sides of "clear" goes from all flags to none and then to
    // PERMIT_PTY alone. The permit- and no- words match in any letter case.
    const struct {
        std::vector<std::string> words;
        uint32_t flags;
    } cases[] = {
        {{}, PERMIT_ALL},
        {{"clear"}, 0},
        {{"permit-pty", "clear", "permit-pty"}, PERMIT_PTY},
        {{"NO-PTY"}, PERMIT_ALL & ~PERMIT_PTY},
        {{"no-x11-forwarding", "no-agent-forwarding", "no-port-forwarding", "no-user-rc"},
         PERMIT_PTY},
        {{"clear", "Permit-X11-Forwarding", "permit-agent-forwarding", "permit-port-forwarding",
          "permit-user-rc"},
         PERMIT_ALL & ~PERMIT_PTY},
    };
    for (const auto& c : cases) EXPECT_EQ(after_words(c.words).permission_flags, c.flags);

    // The comma belongs to the value: the address list is kept as one text. Options with a value
    // leave the flags untouched.
    KeysmithSettings s = after_words({"FORCE-COMMAND=/bin/true -x", "source-address=10.0.0.0/8,::1"});
    EXPECT_EQ(s.forced_command, "/bin/true -x");
    EXPECT_EQ(s.source_address, "10.0.0.0/8,::1");
    EXPECT_EQ(s.permission_flags, PERMIT_ALL);
}

TEST(PermissionOptions, RefusedWords) {
    // "clear" is matched by exact case, unlike the other words. Without "=" force-command is an
    // unknown word, with nothing after "=" it is an empty value. A second use is refused even when
    // the value is the same. A prefix of 33 exceeds the 32 bits of an IPv4 address, and host names
    // are not accepted.
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"CLEAR"}, "Unsupported certificate constraint \"CLEAR\""},
        {{"permit-pty-x"}, "Unsupported certificate constraint \"permit-pty-x\""},
        {{"force-command"}, "Unsupported certificate constraint \"force-command\""},
        {{"force-command="}, "Empty force-command constraint"},
        {{"force-command=a", "force-command=b"}, "force-command already specified"},
        {{"source-address="}, "Empty source-address constraint"},
        {{"source-address=::1", "source-address=::1"}, "source-address already specified"},
        {{"source-address=10.0.0.1/33"}, "Invalid source-address list"},
        {{"source-address=example.org"}, "Invalid source-address list"},
    };
    for (const auto& c : cases) EXPECT_EQ(fatal_message([&] { after_words(c.words); }), c.message);
}

}  // namespace
