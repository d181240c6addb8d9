// The manual pages against the programs: every option letter of a usage
// text has an entry in the OPTIONS section of its page, and the pages pass
// the manual formatter's checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "testutil.h"
#include "usagetext.h"

namespace {

namespace fs = std::filesystem;

// The letters with an entry (a tag line after .TP) in the OPTIONS section.
std::set<char> page_letters(const std::string& page) {
    std::set<char> letters;
    static const std::regex tag(R"(\\-([A-Za-z0-9])(?![A-Za-z0-9]))");
    bool in_options = false, after_tp = false;
    for (const std::string& line : lines_of(page)) {
        if (line.rfind(".SH", 0) == 0) in_options = line == ".SH OPTIONS";
        if (in_options && after_tp && line.rfind(".B", 0) == 0) {
            for (auto it = std::sregex_iterator(line.begin(), line.end(), tag);
                 it != std::sregex_iterator(); ++it)
                letters.insert((*it)[1].str()[0]);
        }
        after_tp = line == ".TP";
    }
    return letters;
}

std::vector<fs::path> pages() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(SOURCE_DIR "/man")) found.push_back(entry.path());
    return found;
}

TEST(ManualPages, EveryOptionOfTheUsageTextHasAnEntry) {
    int checked = 0;
    for (const fs::path& page : pages()) {
        const std::string program = page.stem();
        if (!fs::exists(program_path(program))) continue;  // not built in this tree yet
        RunOptions no_agent;
        no_agent.unset_env.push_back("SSH_AUTH_SOCK");
        const RunResult help = run_program({program_path(program), "--help"}, no_agent);
        ASSERT_EQ(help.status, 0) << program;
        const std::set<char> documented = page_letters(read_file(page));
        for (char letter : usage_letters(help.out))
            EXPECT_TRUE(documented.count(letter)) << page << " has no entry for -" << letter;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// The paths the pages name are this build's installation's: the sources
// name none, the pages the build installs name the configured ones.
TEST(ManualPages, NameTheInstallationsPaths) {
    const std::string helper = std::string(INSTALLED_HELPER_DIR) + "/tokenbridge";
    const std::string ssh_dir = INSTALLED_SSH_DIR;
    const std::pair<const char*, std::string> named[] = {
        {"hostsigner.8", ssh_dir + "/ssh_config"},
        {"hostsigner.8", ssh_dir + "/ssh_host_gost2001_key"},
        {"keysmith.1", ssh_dir + "/ssh_host_*_key"},
        {"keykeeper.1", helper},
        {"keykeeper.1", INSTALLED_UNIT},
        {"tokenbridge.8", helper},
    };
    for (const auto& [page, path] : named) {
        const std::string roff = std::regex_replace(path, std::regex("-"), "\\-");
        EXPECT_NE(read_file(std::string(INSTALLED_MAN_DIR) + "/" + page).find(roff), std::string::npos)
            << page << " does not name " << path;
    }
    for (const fs::path& page : pages())
        for (const char* fixed : {"/opt/", "/etc/", "/usr/lib/dorvak"})
            EXPECT_EQ(read_file(page).find(fixed), std::string::npos) << page << " names " << fixed;
}

TEST(ManualPages, PassTheFormattersChecks) {
    if (run_program({"sh", "-c", "command -v mandoc"}).status != 0) GTEST_SKIP() << "no mandoc";
    for (const fs::path& source : pages()) {
        const std::string page = std::string(INSTALLED_MAN_DIR) + "/" + source.filename().string();
        const RunResult lint = run_program({"mandoc", "-Tlint", "-Wwarning", page});
        EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
        EXPECT_EQ(lint.out + lint.err, "") << page;
    }
}

}  // namespace
