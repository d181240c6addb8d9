// The test helpers themselves, where a fault would pass for a fault of the
// programs under test.
#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

TEST(RunProgram, InputThatIsNotReadDoesNotEndTheTest) {
    RunOptions options;
    options.input = std::string(1 << 20, 'x');  // more than a pipe holds
    RunResult r = run_program({"true"}, options);
    EXPECT_EQ(r.status, 0);
}
