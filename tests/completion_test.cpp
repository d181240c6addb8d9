// The bash completion (dist/completion.bash) against the programs: it
// offers every option of each program's usage text, completes the values
// of the options that have a fixed set and files for the others, and
// `cmake --install` puts it where bash-completion looks for each program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testutil.h"
#include "usagetext.h"

namespace {

const char* const PROGRAMS[] = {"keysmith", "keykeeper", "keyfeed", "hostprobe", "hostsigner", "tokenbridge"};

// What the completion offers for the command line `line` (its last word is
// the one completed; a line ending in a blank completes an empty word).
std::vector<std::string> complete(const std::string& line, const std::string& cwd = "/") {
    const std::string script = "source " SOURCE_DIR "/dist/completion.bash\n"
                               "read -ra COMP_WORDS <<<\"$1\"\n"
                               "[[ $1 == *' ' ]] && COMP_WORDS+=('')\n"
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                               "_brenvix_complete \"${COMP_WORDS[0]}\"\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    RunOptions options;
    options.cwd = cwd;
    const RunResult r = run_program({"bash", "-c", script, "complete", line}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> words = lines_of(r.out);
    std::erase(words, "");
    return words;
}

TEST(Completion, OffersEveryOptionOfTheUsageText) {
    for (const char* program : PROGRAMS) {
        const std::string usage = program_usage(program);
        const std::vector<std::string> offered = complete(std::string(program) + " -");
        const std::set<std::string> words(offered.begin(), offered.end());
        for (char letter : usage_letters(usage))
            EXPECT_TRUE(words.count(std::string("-") + letter)) << program << " -" << letter;
        for (const std::string& name : usage_long_options(usage))
            EXPECT_TRUE(words.count(name)) << program << " " << name;
        EXPECT_TRUE(words.count("--help") && words.count("--version")) << program;
    }
}

TEST(Completion, ValuesAndFiles) {
    TempDir dir;
    write_file(dir.file("key-one"), "");
    write_file(dir.file("key-two"), "");
    using Words = std::vector<std::string>;
    const std::pair<std::string, Words> cases[] = {
        {"keysmith -t r", {"rsa", "rsa1"}},
        {"keysmith -E ", {"md5", "sha256"}},
        {"keyfeed -E s", {"sha256"}},
        {"keysmith -O permit-p", {"permit-port-forwarding", "permit-pty"}},
        {"hostprobe -t rsa,g", {"rsa,gost2001"}},
        {"keysmith --old-passphrase-file key-", {"key-one", "key-two"}},
        {"keysmith --new-passphrase-file = key-t", {"key-two"}},
        {"keysmith -f key-o", {"key-one"}},
        {"keyfeed key-", {"key-one", "key-two"}},
        {"keysmith --o", {"--old-passphrase-file"}},
    };
    for (const auto& [line, expected] : cases) {
        Words offered = complete(line, dir.path());
        std::sort(offered.begin(), offered.end());
        EXPECT_EQ(offered, expected) << line;
    }
}

TEST(Completion, InstalledWhereBashCompletionLooks) {
    TempDir stage;
    RunOptions options;
    options.env["DESTDIR"] = stage.path();
    const RunResult r = run_program({"cmake", "--install", BUILD_DIR}, options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* program : PROGRAMS) {
        const std::string path =
            stage.path() + INSTALL_PREFIX "/share/bash-completion/completions/" + program;
        EXPECT_EQ(read_file(path), read_file(SOURCE_DIR "/dist/completion.bash")) << path;
    }
}

}  // namespace
