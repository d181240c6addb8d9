// --help and --version, answered the same way by every program before it
// reads its own options or needs anything else (an agent, host keys).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

// The programs and one refused command line each, whose standard error ends
// with the usage text that --help prints.
struct ProgramCase {
    std::string program;
    std::vector<std::string> refused;
};

const std::vector<ProgramCase> PROGRAMS = {
    {"keysmith", {"-z"}},
    {"keykeeper", {"-z"}},
    {"keyfeed", {"-z"}},
    {"hostsigner", {}},
    {"hostprobe", {"-z"}},
    {"tokenbridge", {}},
};

TEST(ProgramInfo, HelpPrintsTheUsageTextOnStandardOutput) {
    for (const auto& c : PROGRAMS) {
        RunOptions no_agent;
        no_agent.unset_env.push_back("SSH_AUTH_SOCK");
        const RunResult help = run_program({program_path(c.program), "--help"}, no_agent);
        EXPECT_EQ(help.status, 0) << c.program << help.err;
        EXPECT_EQ(help.err, "") << c.program;
        EXPECT_EQ(help.out.rfind("usage: " + c.program, 0), 0u) << c.program << help.out;
        if (c.refused.empty()) continue;
        std::vector<std::string> argv = {program_path(c.program)};
        argv.insert(argv.end(), c.refused.begin(), c.refused.end());
        const RunResult refused = run_program(argv, no_agent);
        EXPECT_EQ(refused.status, 1) << c.program;
        ASSERT_GE(refused.err.size(), help.out.size()) << c.program;
        EXPECT_EQ(refused.err.substr(refused.err.size() - help.out.size()), help.out) << c.program;
    }
}

TEST(ProgramInfo, VersionNamesTheProgramAndTheSuite) {
    for (const auto& c : PROGRAMS) {
        const RunResult r = run_program({program_path(c.program), "--version"});
        EXPECT_EQ(r.status, 0) << c.program;
        EXPECT_EQ(r.out, c.program + " (dorvak-brenvix) " SUITE_VERSION "\n");
    }
}

// -h keeps its meaning in keysmith: only the long form is help.
TEST(ProgramInfo, OnlyTheFirstArgumentIsLookedAt) {
    const RunResult r = run_program({program_path("keysmith"), "-q", "--help"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out.find("usage:"), std::string::npos);
}

}  // namespace
