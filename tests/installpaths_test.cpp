// The programs that tests run are built for the build's private test
// prefix, whatever installation the build is for: no test can reach the
// installation's host keys, configuration or helper. The installed programs
// name only the installation's folders, the test copies only the test
// prefix's.
#include <gtest/gtest.h>

#include <string>

#include "buildconfig.h"
#include "testutil.h"

namespace {

bool names(const std::string& binary, const std::string& path) {
    return binary.find(path + '\0') != std::string::npos;
}

TEST(InstallPaths, TestsRunCopiesBuiltForThePrivatePrefix) {
    const std::string test_ssh_dir = system_ssh_dir(), test_helper_dir = helper_dir();
    ASSERT_NE(test_ssh_dir, INSTALLED_SSH_DIR);
    ASSERT_NE(test_helper_dir, INSTALLED_HELPER_DIR);
    ASSERT_NE(program_path("keysmith"), std::string(INSTALLED_BIN_DIR) + "/keysmith");

    struct Folder {
        const char* program;
        std::string installed, test;
    };
    const Folder folders[] = {
        {"keysmith", INSTALLED_SSH_DIR, test_ssh_dir},
        {"hostsigner", INSTALLED_SSH_DIR, test_ssh_dir},
        {"keykeeper", INSTALLED_HELPER_DIR, test_helper_dir},
    };
    for (const Folder& f : folders) {
        const std::string installed = read_file(std::string(INSTALLED_BIN_DIR) + "/" + f.program);
        const std::string copy = read_file(program_path(f.program));
        EXPECT_TRUE(names(installed, f.installed)) << f.program;
        EXPECT_FALSE(names(installed, f.test)) << f.program;
        EXPECT_TRUE(names(copy, f.test)) << f.program;
        EXPECT_FALSE(names(copy, f.installed)) << f.program;
    }
}

}  // namespace
