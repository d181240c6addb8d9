// The certificate options as keysmith reads them from its command line:
// failures end the program while the options are read, before any file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

RunResult keysmith(std::vector<std::string> args) {
    args.insert(args.begin(), program_path("keysmith"));
    return run_program(args);
}

TEST(KeysmithCertOptions, BadOptionsAreFatalWhileParsing) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        // A refused combination later on the line is never reached.
        {{"-V", ":20250101", "-p", "-c"}, "Invalid certificate life specification :20250101"},
        {{"-V", "20250101:20250101", "-s", "ca", "no-such-key"}, "Empty certificate validity interval"},
        {{"-V", "250101:20260101"}, "Invalid certificate time format 250101"},
    };
    for (const auto& c : cases) {
        RunResult r = keysmith(c.args);
        EXPECT_EQ(r.status, 255) << c.message;
        EXPECT_EQ(r.err, c.message + "\r\n");
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
