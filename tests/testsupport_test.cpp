// The test helpers themselves, where a fault would pass for a fault of the
// programs under test.
#include <gtest/gtest.h>

#include <string>

#include "softhsm.h"
#include "testutil.h"

TEST(RunProgram, InputThatIsNotReadDoesNotEndTheTest) {
    RunOptions options;
    options.input = std::string(1 << 20, 'x');  // more than a pipe holds
    RunResult r = run_program({"true"}, options);
    EXPECT_EQ(r.status, 0);
}

// The token store is this test's own: SoftHSM2 sees the two tokens made
// here, each with its key, and nothing of another test's store.
TEST(SoftHsmStore, TwoTokensEachWithItsKey) {
    TwoTokens tokens(1024);
    RunOptions options;
    options.env = tokens.hsm.env();
    RunResult r = run_program({"softhsm2-util", "--show-slots"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Label:            locked "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Label:            open "), std::string::npos) << r.out;
    EXPECT_EQ(file_mode(tokens.locked_key.pem_path) & 0077, 0u);
    EXPECT_NE(read_file(tokens.open_key.pem_path).find("BEGIN PRIVATE KEY"), std::string::npos);
}
