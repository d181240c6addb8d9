// keysmith -F, -R and -H on known-hosts files, driven as a user would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base64.h"
#include "hashedname.h"
#include "knownhosts.h"
#include "oracle.h"
#include "testutil.h"

namespace {

std::string data_line(const char* name) {
    std::string line = read_data(name);
    return line.substr(0, line.find('\n'));
}

const std::string RSA = data_line("rsa1024.pub");
const std::string DSA = data_line("dsa1024.pub");
const std::string RSA1 = data_line("rsa1024.rsa1.pub");

class KnownHosts : public testing::Test {
protected:
    TempDir dir;
    const std::string path = dir.file("known_hosts");

    RunResult keysmith(std::vector<std::string> args) {
        args.insert(args.begin(), {program_path("keysmith"), "-f", path});
        return run_program(args);
    }
    // Host field and key text of an entry line.
    static std::pair<std::string, std::string> split_entry(const std::string& line) {
        const size_t blank = line.find(' ');
        return {line.substr(0, blank), line.substr(blank + 1)};
    }
};

TEST_F(KnownHosts, HashingGivesEveryNameItsOwnLine) {
    const std::string original = "   # my hosts\n"
                                 "a,b,c " + RSA + " comment\n"
                                 "\t\n"
                                 "old.example " + RSA1 + "\n"
                                 "*.example.org " + DSA + "\n"
                                 "@cert-authority ca1,ca2 " + RSA + "\n";
    write_file(path, original);
    RunResult r = keysmith({"-H"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Warning: ignoring host name with metacharacters: *.example.org\n"
                     "Warning: ignoring CA key for host: ca1\n"
                     "Warning: ignoring CA key for host: ca2\n" +
                     path + " updated.\nOriginal contents retained as " + path + ".old\n" +
                     "WARNING: " + path + ".old contains unhashed entries\n"
                     "Delete this file to ensure privacy of hostnames\n");
    EXPECT_EQ(read_file(path + ".old"), original);

    const std::vector<std::string> lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "# my hosts");
    const char* names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; i++) {
        auto [hashed, key] = split_entry(lines[1 + i]);
        EXPECT_TRUE(python_verifies_hashed_name(names[i], hashed)) << lines[1 + i];
        EXPECT_EQ(key, RSA);  // the comment is not kept
    }
    EXPECT_NE(split_entry(lines[1]).first, split_entry(lines[2]).first);
    EXPECT_EQ(lines[4], "");
    EXPECT_TRUE(python_verifies_hashed_name("old.example", split_entry(lines[5]).first));
    EXPECT_EQ(split_entry(lines[5]).second, RSA1);
    EXPECT_EQ(lines[6], "*.example.org " + DSA);
    EXPECT_EQ(lines[7], "@cert-authority ca1 " + RSA);
    EXPECT_EQ(lines[8], "@cert-authority ca2 " + RSA);

    // A second run leaves hashed lines as they are.
    const std::string hashed_once = read_file(path);
    r = keysmith({"-H"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> again = lines_of(read_file(path));
    for (int i : {1, 2, 3, 5}) EXPECT_EQ(again[i], lines[i]);
    EXPECT_EQ(read_file(path + ".old"), hashed_once);
}

// Empty list elements are skipped, not taken for the end of the list: every
// name is hashed and none is lost; a field of commas alone stays as it is.
TEST_F(KnownHosts, HashingKeepsNamesBesideEmptyListElements) {
    write_file(path, "a,,b " + RSA + "\n,c " + RSA + "\nd, " + DSA + "\n, " + DSA + "\n");
    RunResult r = keysmith({"-H"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 5u) << read_file(path);
    const std::pair<const char*, const std::string&> expected[] = {
        {"a", RSA}, {"b", RSA}, {"c", RSA}, {"d", DSA}};
    for (size_t i = 0; i < 4; i++) {
        auto [hashed, key] = split_entry(lines[i]);
        EXPECT_TRUE(python_verifies_hashed_name(expected[i].first, hashed)) << lines[i];
        EXPECT_EQ(key, expected[i].second);
    }
    EXPECT_EQ(lines[4], ", " + DSA);
    for (const char* host : {"b", "c"}) {
        r = keysmith({"-F", host});
        EXPECT_NE(r.out.find("# Host " + std::string(host) + " found"), std::string::npos) << host;
    }
}

TEST_F(KnownHosts, FindShowsMatchingEntries) {
    write_file(path, "other " + DSA + "\n"
                     "srv,*.lan " + RSA + "\n");
    ASSERT_EQ(keysmith({"-H"}).status, 0);  // line 1 and 2 hashed, line 3 kept
    const std::vector<std::string> hashed = lines_of(read_file(path));
    const std::string file = read_file(path);

    RunResult r = keysmith({"-F", "srv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "# Host srv found: line 2 type RSA\n" + hashed[1] + "\n");

    r = keysmith({"-F", "box.lan"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "# Host box.lan found: line 3 type RSA\nbox.lan " + RSA + "\n");

    // With -H a plain match is shown under a freshly hashed name.
    r = keysmith({"-F", "box.lan", "-H"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines_of(r.out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(python_verifies_hashed_name("box.lan", split_entry(out[1]).first)) << out[1];
    EXPECT_EQ(split_entry(out[1]).second, RSA);

    r = keysmith({"-F", "box.lan", "-l"});
    ASSERT_EQ(r.status, 0) << r.err;
    const OracleFingerprint fp =
        oracle_pem_fingerprint("md5", TEST_DATA_DIR "/rsa1024.pem", "RSA", 1024);
    EXPECT_EQ(r.out, "# Host box.lan found: line 3 type RSA\n1024 " + fp.hex + " box.lan (RSA)\n");

    r = keysmith({"-F", "nowhere"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(path), file);  // finding never writes
}

TEST_F(KnownHosts, CaEntriesAreMarkedWhenFound) {
    write_file(path, "@CERT-AUTHORITY\t*.corp " + RSA + "\n");
    RunResult r = keysmith({"-F", "x.corp", "-H"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A CA entry is never hashed.
    EXPECT_EQ(r.out, "# Host x.corp found: line 1 type RSA (CA key)\n"
                     "@cert-authority x.corp " + RSA + "\n");
}

TEST_F(KnownHosts, RemovingKeepsEverythingElse) {
    write_file(path, "gone " + DSA + "\n");
    ASSERT_EQ(keysmith({"-H"}).status, 0);
    const std::string hashed_gone = read_file(path);
    const std::string original = hashed_gone +
                                 "  # keep me\n"
                                 "gone,also " + RSA + "\n"
                                 "stay " + RSA + "\n"
                                 "!gone,g* " + DSA + "\n";
    write_file(path, original);
    RunResult r = keysmith({"-R", "gone"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, path + " updated.\nOriginal contents retained as " + path + ".old\n");
    EXPECT_EQ(read_file(path), "# keep me\nstay " + RSA + "\n!gone,g* " + DSA + "\n");
    EXPECT_EQ(read_file(path + ".old"), original);
}

// A kept entry comes out as entries are written: without leading blanks,
// comment or trailing blank, with single spaces, the CA marker in small
// letters, and with a line end after the last line too. Lines that are
// already so, and comments, come out as they stand, among the others.
TEST_F(KnownHosts, KeptEntriesComeOutAsEntriesAreWritten) {
    const std::string type = RSA.substr(0, RSA.find(' ')), base64 = RSA.substr(RSA.find(' ') + 1);
    const std::string hashed = "|1|AAAAAAAAAAAAAAAAAAAAAAAAAAA=|AAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    const std::pair<std::string, std::string> kept[] = {
        {"stay " + RSA, "stay " + RSA},
        {"  stay " + RSA, "stay " + RSA},
        {"stay\t" + RSA, "stay " + RSA},
        {"stay " + type + "  " + base64, "stay " + RSA},
        {"stay " + RSA + " comment", "stay " + RSA},
        {"stay " + RSA + " ", "stay " + RSA},
        {"@cert-authority stay " + RSA, "@cert-authority stay " + RSA},
        {"@CERT-AUTHORITY\tstay " + RSA, "@cert-authority stay " + RSA},
        {"@cert-authority\tstay " + RSA, "@cert-authority stay " + RSA},
        {hashed + " " + RSA, hashed + " " + RSA},
        {"", ""},
        {"# note", "# note"},
        {"\t# note ", "# note "},
        // As long as a line may be.
        {std::string(16382 - RSA.size(), 'x') + " " + RSA, std::string(16382 - RSA.size(), 'x') + " " + RSA},
    };
    std::string original = "gone " + RSA + "\n", expected;
    for (const auto& [line, written] : kept) {
        original += line + "\n";
        expected += written + "\n";
    }
    original += "last " + RSA;  // no line end
    expected += "last " + RSA + "\n";
    write_file(path, original);
    RunResult r = keysmith({"-R", "gone"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path), expected);
}

// -R that finds nothing leaves the file and the backup of an earlier run
// (which may hold the only clear copy of the names) alone.
TEST_F(KnownHosts, RemovingAnAbsentHostChangesNothing) {
    write_file(path, "here,there " + RSA + "\n");
    ASSERT_EQ(keysmith({"-H"}).status, 0);
    const std::string hashed = read_file(path), backup = read_file(path + ".old");
    const ino_t inode = inode_of(path);
    RunResult r = keysmith({"-R", "elsewhere"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Host elsewhere not found in " + path + "\n");
    EXPECT_EQ(read_file(path), hashed);
    EXPECT_EQ(inode_of(path), inode);
    EXPECT_EQ(read_file(path + ".old"), backup);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left.size(), 2u);  // no temporary file either
}

TEST_F(KnownHosts, InvalidLinesLeaveTheFileUntouched) {
    const std::string valid = "good " + RSA + "\n";
    const struct {
        std::string bad_line, log;
    } cases[] = {
        {"nokey\n", "line 2 missing key: nokey..."},
        {"host \n", "line 2 missing key: host ..."},
        {"host ssh-rsa AAAA\n", "line 2 invalid key: ssh-rsa AAAA..."},
        {"|1|AAAA|AAAA " + RSA + "\n", "line 2: invalid hashed name: |1|AAAA|AAAA..."},
        {std::string(20000, 'x') + "\n", "line 2 too long: " + std::string(40, 'x') + "..."},
        // An entry one character longer than a line may be.
        {std::string(16383 - RSA.size(), 'x') + " " + RSA + "\n", "line 2 too long: " + std::string(40, 'x') + "..."},
    };
    for (const auto& c : cases) {
        const std::string original = valid + c.bad_line + valid;
        write_file(path, original);
        const ino_t inode = inode_of(path);
        RunResult r = keysmith({"-R", "good"});
        EXPECT_EQ(r.status, 1) << c.log;
        // The key reader's own lines may come first.
        EXPECT_TRUE(r.err.ends_with(c.log + "\n" + path + " is not a valid known_hosts file.\n" +
                                    "Not replacing existing known_hosts file because of errors\n"))
            << r.err;
        EXPECT_EQ(read_file(path), original);
        EXPECT_EQ(inode_of(path), inode);
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
            entries++;
        EXPECT_EQ(entries, 1u) << "a temporary file or backup was left";
    }
    // Finding reports the bad file but changes nothing either.
    RunResult r = keysmith({"-F", "good"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("Not replacing"), std::string::npos);
}

// The key text of `line` ("type base64") with its blob changed by `edit`.
std::string edited_key(const std::string& line, const std::string& type,
                       const std::function<void(std::string&)>& edit) {
    const std::string text = words_of(line)[1];
    std::vector<uint8_t> blob(text.size());
    const int n = b64_pton(text.c_str(), blob);
    std::string bytes(reinterpret_cast<const char*>(blob.data()), static_cast<size_t>(n));
    edit(bytes);
    std::vector<char> out(bytes.size() * 2 + 8);
    b64_ntop({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, out);
    return type + " " + out.data();
}

// -F and -R build only the keys of the entries they print and merely check
// the others: the messages about each key are the same either way, so a
// file whose entries come in pairs (one for each host name, same key) gives
// the same messages whichever of the two names is looked for.
TEST_F(KnownHosts, EveryKeyIsCheckedWhetherItsEntryIsPrintedOrNot) {
    const std::vector<std::string> keys = {
        RSA,
        edited_key(RSA, "ssh-rsa", [](std::string& b) { b += "\x01\x02\x03"; }),  // bytes left over
        edited_key(RSA, "ssh-rsa", [](std::string& b) { b.resize(b.size() - 10); }),  // modulus cut short
        edited_key(DSA, "ssh-dss", [](std::string& b) { b += "\x07"; }),
        edited_key(DSA, "ssh-dss", [](std::string& b) { b.resize(40); }),
        edited_key(RSA, "ssh-dss", [](std::string&) {}),  // the blob names another type
        "ssh-rsa AAA*",
        "1023 35 1234567",  // a protocol-1 key whose size is not its modulus's
        RSA1,
    };
    std::string file;
    for (const auto& key : keys)
        for (const char* host : {"wanted", "other"})
            file += std::string(host) + " " + key + "\n" + *host_hash(host, nullptr, 0) + " " + key + "\n";
    file += "|1|AAAA|AAAA " + RSA + "\n|1|AAAA|AAAA " + keys[2] + "\n";
    write_file(path, file);

    for (const char* op : {"-F", "-R"}) {
        RunResult wanted = keysmith({op, "wanted", "-v", "-v", "-v"});
        RunResult other = keysmith({op, "other", "-v", "-v", "-v"});
        EXPECT_EQ(wanted.status, 1) << op;
        EXPECT_EQ(other.status, 1) << op;
        EXPECT_EQ(wanted.err, other.err) << op;
        // Each of the four entries of a key gives its messages.
        size_t left_over = 0;
        for (size_t at = 0; (at = wanted.err.find("remaining bytes in key blob 3\n", at)) != std::string::npos; ++at)
            ++left_over;
        EXPECT_EQ(left_over, 4u) << wanted.err;
        for (int line : {9, 10, 11, 12, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32})
            EXPECT_NE(wanted.err.find("line " + std::to_string(line) + " invalid key: "), std::string::npos)
                << op << " line " << line << "\n" << wanted.err;
        EXPECT_NE(wanted.err.find("line 37: invalid hashed name: |1|AAAA|AAAA..."), std::string::npos) << wanted.err;
        EXPECT_EQ(wanted.err.find("line 38: invalid hashed name"), std::string::npos) << wanted.err;
        EXPECT_NE(wanted.err.find("line 38 invalid key: "), std::string::npos) << wanted.err;
    }
    EXPECT_EQ(read_file(path), file);

    // The entries that are printed still come out whole.
    RunResult found = keysmith({"-F", "wanted"});
    const std::vector<std::string> out = lines_of(found.out);
    ASSERT_EQ(out.size(), 16u) << found.out;
    EXPECT_EQ(out[0], "# Host wanted found: line 1 type RSA");
    EXPECT_EQ(out[1], "wanted " + RSA);
    EXPECT_EQ(out[4], "# Host wanted found: line 5 type RSA");
    EXPECT_EQ(out[5], "wanted " + RSA);
}

// A missing file is named, with the reason, for each known-hosts operation.
TEST_F(KnownHosts, MissingFileIsNamed) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-R", "host"}, {"-F", "host"}, {"-H"}}) {
        RunResult r = keysmith(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, path + ": No such file or directory\n") << args[0];
    }
}

// Killing a rewrite at any moment leaves either the old file or the whole
// new one under the name, never a mixture or a truncated file.
TEST_F(KnownHosts, KilledRewriteLeavesOldOrNewFile) {
    std::string original;
    for (int i = 0; i < 3000; i++) original += "host" + std::to_string(i) + " " + RSA + "\n";
    const std::string binary = program_path("keysmith");
    // A program killed during its exit-time leak check reports the threads
    // that check could no longer stop; a killed program's leaks are of no
    // interest, so its leak check is off.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("ASAN_OPTIONS=")) env_strings.emplace_back(*e);
    const char* asan = std::getenv("ASAN_OPTIONS");
    env_strings.push_back("ASAN_OPTIONS=" + std::string(asan && *asan ? std::string(asan) + ":" : "") +
                          "detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    for (int delay_us = 0; delay_us < 60000; delay_us += 3000) {
        write_file(path, original);
        ::unlink((path + ".old").c_str());
        const char* argv[] = {binary.c_str(), "-f", path.c_str(), "-H", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr,
                              const_cast<char* const*>(argv), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::usleep(delay_us);
        ::kill(pid, SIGKILL);
        int status;
        ::waitpid(pid, &status, 0);

        const std::string now = read_file(path);
        if (now == original) continue;
        const std::vector<std::string> lines = lines_of(now);
        ASSERT_EQ(lines.size(), 3000u) << "after " << delay_us << " us";
        for (const auto& line : lines) {
            ASSERT_TRUE(line.starts_with("|1|")) << line;
            ASSERT_EQ(split_entry(line).second, RSA);
        }
        EXPECT_EQ(read_file(path + ".old"), original);
    }
}

}  // namespace
