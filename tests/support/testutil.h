// Helpers shared by the tests: temporary directories, running programs,
// reading and writing files, and the independent oracles (the openssl
// command and Python's cryptography package).
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// A directory under /tmp removed with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string input;                           // written to standard input
    std::map<std::string, std::string> env;      // added to (or replacing in) the environment
    std::vector<std::string> unset_env;          // removed from the environment
    std::optional<uid_t> uid;                    // run as this user (tests run as root)
    std::optional<gid_t> gid;
    std::string cwd;
    bool no_terminal = false;                    // run in a new session, without a controlling terminal
    std::vector<int> closed_fds;                 // closed in the child before exec (0, 1 or 2 too)
    int timeout_seconds = 60;                    // killed after this
};

// Runs argv[0] (a path, or a name looked up in PATH) and waits for it.
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});
// The path of a built program of the suite.
std::string program_path(const std::string& name);

std::string read_file(const std::string& path);
// The path and the contents of a file in tests/data.
std::string data_path(const std::string& name);
std::string read_data(const std::string& name);
// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);
// The blank-separated words of a text.
std::vector<std::string> words_of(const std::string& text);
void write_file(const std::string& path, const std::string& contents, mode_t mode = 0600);
// The permission bits (07777) and the inode number of a file; both throw
// when it does not exist.
mode_t file_mode(const std::string& path);
ino_t inode_of(const std::string& path);
std::string hex(const std::string& bytes);
std::string unhex(const std::string& text);

// Debian's own interpreter, which has the cryptography package installed.
constexpr const char* PYTHON = "/usr/bin/python3";
// Runs a Python script (given as text) with the arguments; returns its result.
RunResult run_python(const std::string& script, const std::vector<std::string>& args = {},
                     const RunOptions& options = {});

// An unprivileged user id for tests that drop privileges (the nobody user).
uid_t unprivileged_uid();
gid_t unprivileged_gid();
