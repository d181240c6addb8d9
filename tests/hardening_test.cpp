// Every program the build installs is hardened as the distribution's
// packages are (above all the set-user-id hostsigner): a position-independent
// executable with stack protection, fortified libc calls where the build
// optimises, and full RELRO with immediate binding.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "testutil.h"

namespace {

TEST(Hardening, EveryInstalledProgram) {
    if (run_program({"sh", "-c", "command -v readelf"}).status != 0) GTEST_SKIP() << "no readelf";
    for (const char* program : {"keysmith", "keykeeper", "keyfeed", "hostprobe", "hostsigner", "tokenbridge"}) {
        const std::string path = std::string(INSTALLED_BIN_DIR) + "/" + program;
        const RunResult elf = run_program({"readelf", "-W", "-h", "-l", "-d", "--dyn-syms", path});
        ASSERT_EQ(elf.status, 0) << path << elf.err;
        EXPECT_TRUE(std::regex_search(elf.out, std::regex(R"(Type:\s+DYN)"))) << program << ": not PIE";
        EXPECT_NE(elf.out.find("GNU_RELRO"), std::string::npos) << program << ": no RELRO";
        EXPECT_TRUE(std::regex_search(elf.out, std::regex(R"(\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\).*\bNOW\b)")))
            << program << ": no immediate binding";
        EXPECT_NE(elf.out.find("__stack_chk_fail"), std::string::npos) << program << ": no stack protector";
        if (FORTIFIED) {
            EXPECT_TRUE(std::regex_search(elf.out, std::regex(R"(__(?!stack_)\w+_chk\b)")))
                << program << ": no fortified calls";
        }
    }
}

}  // namespace
