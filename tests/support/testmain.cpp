// The main function of every test program: GoogleTest's, and in a sanitizer
// build the check that no program a test started (the programs under test,
// the helper the agent starts) reported a sanitizer error. The children
// write their reports into a folder of this test process (log_path in
// ASAN_OPTIONS and UBSAN_OPTIONS, which they inherit); a report found after
// a test fails that test, whatever status the child ended with.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testutil.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)

// Adds a log_path to the options in `variable` for the children; this
// process read its own options when it started.
void log_children_to(const char* variable, const std::string& prefix) {
    const char* current = std::getenv(variable);
    std::string options = current && *current ? std::string(current) + ":" : "";
    ::setenv(variable, (options + "log_path=" + prefix).c_str(), 1);
}

// Each report in the folder, removed once read.
std::string take_reports(const std::string& dir) {
    std::string reports;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        reports += "sanitizer report " + entry.path().filename().string() + ":\n" +
                   read_file(entry.path()) + "\n";
        std::filesystem::remove(entry.path());
    }
    return reports;
}

class ChildReports : public testing::EmptyTestEventListener {
public:
    explicit ChildReports(std::string dir) : dir_(std::move(dir)) {}
    void OnTestEnd(const testing::TestInfo&) override {
        const std::string reports = take_reports(dir_);
        if (!reports.empty()) ADD_FAILURE() << "a program this test ran reported an error\n" << reports;
    }

private:
    std::string dir_;
};

#endif

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
#if defined(__SANITIZE_ADDRESS__)
    TempDir logs;
    // Programs run as the unprivileged user write their reports here too.
    ::chmod(logs.path().c_str(), 01777);
    log_children_to("ASAN_OPTIONS", logs.file("asan"));
    log_children_to("UBSAN_OPTIONS", logs.file("ubsan"));
    testing::UnitTest::GetInstance()->listeners().Append(new ChildReports(logs.path()));
    int status = RUN_ALL_TESTS();
    // Children that ended after the last test.
    const std::string late = take_reports(logs.path());
    if (!late.empty()) {
        std::fputs(late.c_str(), stderr);
        status = 1;
    }
    return status;
#else
    return RUN_ALL_TESTS();
#endif
}
