// keysmith's command line as a user meets it: the option bounds, the usage
// text and the argument checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyoracle.h"
#include "keysmithrun.h"

namespace {

const std::string& usage_text() {
    static const std::string text = read_file(std::string(TEST_DATA_DIR) + "/keysmith_usage.txt");
    return text;
}

struct FatalCase {
    std::vector<std::string> args;
    std::string message;
};

TEST(KeysmithOptions, OutOfBoundsArgumentsAreFatal) {
    const std::vector<FatalCase> cases = {
        {{"-b", "767"}, "Bits has bad value 767 (too small)"},
        {{"-b", "32769"}, "Bits has bad value 32769 (too large)"},
        {{"-b", "2048x"}, "Bits has bad value 2048x (invalid)"},
        {{"-a", "0"}, "Invalid number of trials: 0 (too small)"},
        {{"-a", "4294967296"}, "Invalid number of trials: 4294967296 (too large)"},
        {{"-M", "0"}, "Memory limit is too small: 0"},
        {{"-M", "x"}, "Memory limit is invalid: x"},
        // -W is checked even when no moduli are screened.
        {{"-W", "0"}, "Desired generator has bad value: 0 (too small)"},
        {{"-W", "4294967296"}, "Desired generator has bad value: 4294967296 (too large)"},
        {{"-S", "xyz"}, "Invalid start point."},
        {{"-f", std::string(1024, 'k')}, "Identity filename too long"},
        {{"-G", std::string(4096, 'm')}, "Output filename too long"},
        {{"-T", std::string(4096, 'm')}, "Output filename too long"},
        // Bounds are checked at once, before the argument checks.
        {{"-W", "0", "stray"}, "Desired generator has bad value: 0 (too small)"},
    };
    for (const auto& c : cases) {
        RunResult r = run_keysmith(c.args);
        EXPECT_EQ(r.status, 255) << c.message;
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(KeysmithOptions, LimitsThemselvesAreAccepted) {
    // A DSA key of the largest size passes the option bounds and fails only
    // at generation, which wants 1024 bits.
    RunResult r = run_keysmith({"-b", "32768", "-d"});
    EXPECT_EQ(r.err.find("Bits has bad value"), std::string::npos) << r.err;
    r = run_keysmith({"-f", std::string(1023, 'k'), "-G", std::string(4095, 'm'), "-W", "4294967295"});
    EXPECT_EQ(r.err.find("too long"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("bad value"), std::string::npos) << r.err;
}

struct RefusedCase {
    std::vector<std::string> args;
    std::string message;  // on standard output, before the usage text
};

TEST(KeysmithOptions, RefusedCombinationsPrintUsage) {
    const std::vector<RefusedCase> cases = {
        {{"stray"}, "Too many arguments.\n"},
        {{"-l", "-f", "key", "stray"}, "Too many arguments.\n"},
        {{"-s", "ca_key"}, "Too few arguments.\n"},
        {{"-p", "-c"}, "Can only have one of -p and -c.\n"},
        {{"-l", "-R", "host"}, "Can only have one of -l and -R or -H.\n"},
        {{"-l", "-H"}, "Can only have one of -l and -R or -H.\n"},
        {{"-z"}, ""},          // unknown option
        {{"-f"}, ""},          // missing argument
        {{"-g", "x"}, "Too many arguments.\n"},  // -g takes no argument
    };
    for (const auto& c : cases) {
        RunResult r = run_keysmith(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, c.message);
        ASSERT_GE(r.err.size(), usage_text().size());
        EXPECT_EQ(r.err.substr(r.err.size() - usage_text().size()), usage_text()) << c.args[0];
    }
}

TEST(KeysmithOptions, VerbosityLevels) {
    TempDir dir;
    const std::string junk = dir.file("junk");
    write_file(junk, "not a key\n", 0600);
    struct Level {
        std::string flags;
        bool debug1, debug3;
    };
    // The first -v goes straight to DEBUG1; DEBUG3 is the most there is.
    for (const Level& level : {Level{"", false, false}, Level{"-v", true, false},
                               Level{"-vv", true, false}, Level{"-vvvvv", true, true},
                               Level{"-vvvvvvvv", true, true}}) {
        std::vector<std::string> args = {"-y", "-P", "wrong", "-f", junk};
        if (!level.flags.empty()) args.insert(args.begin(), level.flags);
        RunResult r = run_keysmith(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find("debug1: ") != std::string::npos, level.debug1) << level.flags;
        EXPECT_EQ(r.err.find("debug3: ") != std::string::npos, level.debug3) << level.flags;
    }
}

TEST(KeysmithOptions, OneHostNameForFindRemoveAndRecords) {
    // -F, -R and -r share one host name: the last one given wins.
    TempDir dir;
    const std::string key = *oracle_public_line(std::string(TEST_DATA_DIR) + "/rsa1024.pem");
    const std::string known_hosts = dir.file("known_hosts");
    write_file(known_hosts, "alpha " + key + "\nbeta " + key + "\n", 0644);
    RunResult r = run_keysmith({"-F", "alpha", "-r", "beta", "-f", known_hosts});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "# Host beta found: line 2 type RSA\nbeta " + key + "\n");
}

TEST(KeysmithOptions, OptionsStopAtTheFirstArgument) {
    // "-p" after a file argument is an argument, not an option.
    RunResult r = run_keysmith({"-s", "ca", "file", "-p", "-c"});
    EXPECT_EQ(r.out.find("Can only have one of -p and -c."), std::string::npos);
}

}  // namespace
