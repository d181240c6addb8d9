// keykeeper as a process: its command line, the shell lines it prints, its
// socket and private directory, the kill mode, daemonising and command mode,
// the peer check, framing, and clean-up on every way out.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "agenttest.h"
#include "testutil.h"
#include "unique_fd.h"

namespace {

const std::string FAILURE = "\x05";
const std::string REQUEST_IDENTITIES = "\x0b";
const std::string NO_IDENTITIES = std::string("\x0c\0\0\0\0", 5);
const std::string NO_RSA1_IDENTITIES = std::string("\x02\0\0\0\0", 5);

std::string directory_of(const std::string& path) {
    return std::filesystem::path(path).parent_path();
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode;
}

struct ShellCase {
    std::vector<std::string> args;
    std::optional<std::string> shell;  // none: SHELL unset
    bool c_shell;
    int stop_signal;  // 0: stop with keykeeper -k
};

class ShellOutput : public testing::TestWithParam<ShellCase> {};

// Starting prints the lines in the chosen syntax, the socket lies owner-only
// in a private directory named after the starting process, and every way of
// stopping removes both and ends the agent with status 2.
TEST_P(ShellOutput, StartPublishStop) {
    const ShellCase& c = GetParam();
    RunOptions options;
    if (c.shell)
        options.env["SHELL"] = *c.shell;
    else
        options.unset_env.push_back("SHELL");
    std::vector<std::string> argv = {program_path("keykeeper")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    become_subreaper();
    RunResult r = run_program(argv, options);
    ASSERT_EQ(r.status, 0) << r.err;

    const std::regex bourne(
        R"(SSH_AUTH_SOCK=(/tmp/ssh-[^/;]+/agent\.(\d+)); export SSH_AUTH_SOCK;
SSH_AGENT_PID=(\d+); export SSH_AGENT_PID;
echo Agent pid (\d+);
)");
    const std::regex csh(
        R"(setenv SSH_AUTH_SOCK (/tmp/ssh-[^/;]+/agent\.(\d+));
setenv SSH_AGENT_PID (\d+);
echo Agent pid (\d+);
)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, c.c_shell ? csh : bourne)) << r.out;
    const std::string socket = m[1];
    const pid_t agent = std::stoi(m[3]);
    AgentProcess process(agent, socket);
    EXPECT_EQ(m[3], m[4]);
    EXPECT_NE(m[2], m[3]) << "the socket carries the starting process's pid";

    EXPECT_EQ(mode_of(directory_of(socket)) & 07777, 0700u);
    EXPECT_TRUE(S_ISSOCK(mode_of(socket)));
    EXPECT_EQ(mode_of(socket) & 0777, 0600u);

    if (c.stop_signal) {
        EXPECT_EQ(process.stop(c.stop_signal), 2);
    } else {
        RunOptions kill_options = options;
        kill_options.env["SSH_AGENT_PID"] = std::to_string(agent);
        std::vector<std::string> kill_argv = {program_path("keykeeper"), "-k"};
        if (c.c_shell && c.args == std::vector<std::string>{"-c"}) kill_argv.push_back("-c");
        RunResult k = run_program(kill_argv, kill_options);
        EXPECT_EQ(k.status, 0) << k.err;
        const std::string killed = "echo Agent pid " + std::to_string(agent) + " killed;\n";
        EXPECT_EQ(k.out, c.c_shell ? "unsetenv SSH_AUTH_SOCK;\nunsetenv SSH_AGENT_PID;\n" + killed
                                   : "unset SSH_AUTH_SOCK;\nunset SSH_AGENT_PID;\n" + killed);
        EXPECT_EQ(wait_for_exit(agent), 2);
    }
    EXPECT_FALSE(path_exists(socket));
    EXPECT_FALSE(path_exists(directory_of(socket)));
}

INSTANTIATE_TEST_SUITE_P(
    Agent, ShellOutput,
    testing::Values(ShellCase{{}, "/bin/csh", true, 0}, ShellCase{{}, "csh", true, SIGTERM},
                    ShellCase{{}, "/usr/bin/tcsh", true, SIGHUP}, ShellCase{{}, "/bin/sh", false, 0},
                    ShellCase{{}, std::nullopt, false, SIGHUP}, ShellCase{{}, "sh", false, SIGTERM},
                    ShellCase{{"-s"}, "/bin/csh", false, SIGTERM}, ShellCase{{"-c"}, "/bin/sh", true, 0},
                    ShellCase{{"-t", "1h30m"}, "/bin/sh", false, SIGTERM}));

// Usage errors print the usage text and exit 1 before anything is created.
TEST(AgentCommandLine, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"-c", "-s"}, {"-s", "-c"}, {"-d", "-d"}, {"-d", "-D"}, {"-D", "true"}, {"-k", "true"}, {"-c", "true"},
        {"-d", "true"}, {"-x"}, {"-t", "5x"}, {"-t"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv = {program_path("keykeeper")};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = run_program(argv);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("usage: keykeeper [options] [command [arg ...]]\nOptions:\n"
                             "  -c          Generate C-shell commands on stdout.\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("  -t life     Default identity lifetime (seconds).\n"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    RunResult r = run_program({program_path("keykeeper"), "-t", "5x"});
    EXPECT_EQ(r.err.rfind("Invalid lifetime\nusage: ", 0), 0u) << r.err;
}

TEST(AgentCommandLine, KillNeedsAGoodPid) {
    struct Case {
        std::optional<std::string> value;
        std::string message;
    };
    const Case cases[] = {
        {std::nullopt, "SSH_AGENT_PID not set, cannot kill agent\n"},
        {"1", "SSH_AGENT_PID=\"1\", which is not a good PID: too small\n"},
        {"abc", "SSH_AGENT_PID=\"abc\", which is not a good PID: invalid\n"},
        {"12x", "SSH_AGENT_PID=\"12x\", which is not a good PID: invalid\n"},
        {"2147483648", "SSH_AGENT_PID=\"2147483648\", which is not a good PID: too large\n"},
    };
    for (const Case& c : cases) {
        RunOptions options;
        if (c.value)
            options.env["SSH_AGENT_PID"] = *c.value;
        else
            options.unset_env.push_back("SSH_AGENT_PID");
        RunResult r = run_program({program_path("keykeeper"), "-k"}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
    // A pid that names no process: kill fails and nothing is printed on stdout.
    RunOptions options;
    options.env["SSH_AGENT_PID"] = "2147483646";
    RunResult r = run_program({program_path("keykeeper"), "-k"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kill: No such process\n");
    EXPECT_EQ(r.out, "");
}

// A path that already exists is never taken over or removed.
TEST(AgentSocketPath, BindFailureLeavesExistingFileAlone) {
    TempDir dir;
    const std::string path = dir.file("taken");
    write_file(path, "precious", 0644);
    RunResult r = run_program({program_path("keykeeper"), "-a", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bind: " + path + ": Address already in use\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(path), "precious");
}

// A socket bound at the path, closed or still listening.
UniqueFd socket_at(const std::string& path, bool listening) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (listening) {
        EXPECT_EQ(::listen(fd.get(), 1), 0);
    }
    return fd;
}

// The socket of a killed agent, on which nothing listens, is replaced by a
// new agent's; a live one's is never taken over.
TEST(AgentSocketPath, StaleSocketIsReplacedLiveOneKept) {
    TempDir dir;
    const std::string path = dir.file("agent.sock");
    socket_at(path, false);  // closed at once: the file stays, nothing listens
    {
        AgentProcess agent = start_agent({"-s", "-a", path});
        AgentClient client(path);
        EXPECT_EQ(client.request(REQUEST_IDENTITIES), NO_IDENTITIES);
    }
    std::filesystem::remove(path);
    UniqueFd live = socket_at(path, true);
    RunResult r = run_program({program_path("keykeeper"), "-a", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bind: " + path + ": Address already in use\n");
    EXPECT_TRUE(S_ISSOCK(mode_of(path)));
}

// A path the socket address cannot hold is refused, not bound shortened
// somewhere else; a file under the full name is left alone too.
TEST(AgentSocketPath, OverlongPathIsRefused) {
    TempDir dir;
    const std::string path = dir.path() + "/" + std::string(120 - dir.path().size(), 'a');
    write_file(path, "precious", 0644);
    RunResult r = run_program({program_path("keykeeper"), "-a", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bind: " + path + ": File name too long\n");
    EXPECT_EQ(read_file(path), "precious");
    EXPECT_FALSE(path_exists(path.substr(0, 107)));
}

TEST(AgentSocketPath, BoundWhereAsked) {
    TempDir dir;
    const std::string path = dir.file("agent.sock");
    AgentProcess agent = start_agent({"-s", "-a", path});
    EXPECT_EQ(agent.socket(), path);
    EXPECT_EQ(mode_of(path) & 0777, 0600u);
    AgentClient client(path);
    EXPECT_EQ(client.request(REQUEST_IDENTITIES), NO_IDENTITIES);
    EXPECT_EQ(agent.stop(SIGTERM), 2);
    EXPECT_FALSE(path_exists(path));
    EXPECT_TRUE(path_exists(dir.path()));
}

// Runs a client as the nobody user in a child; returns whether the agent
// answered its request (true) or closed the connection (false).
bool unprivileged_client_is_answered(const std::string& socket) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(unprivileged_gid()) != 0 || setuid(unprivileged_uid()) != 0) _exit(3);
        AgentClient client(socket);
        if (!client.connected()) _exit(4);
        client.send_raw(frame(REQUEST_IDENTITIES));
        _exit(client.read_reply(30) ? 0 : 1);
    }
    int status = wait_for_exit(pid);
    EXPECT_TRUE(status == 0 || status == 1) << "client status " << status;
    return status == 0;
}

TEST(AgentPeers, OtherUsersAreRefused) {
    TempDir dir;
    const std::string socket = dir.file("agent.sock");
    AgentProcess agent = start_foreground_agent(dir.file("log"), {"-a", socket});
    // Let every user reach the socket, so that only the agent's own check stands.
    chmod(socket.c_str(), 0666);
    EXPECT_FALSE(unprivileged_client_is_answered(socket));
    EXPECT_TRUE(eventually([&] {
        return agent.log().find("uid mismatch: peer euid " + std::to_string(unprivileged_uid()) +
                                " != uid 0") != std::string::npos;
    }));
    AgentClient root(socket);
    EXPECT_EQ(root.request(REQUEST_IDENTITIES), NO_IDENTITIES);
}

// -D serves in the foreground like -d, but logs at the normal level.
TEST(AgentForeground, WithoutDebugLogging) {
    TempDir dir;
    AgentProcess agent = start_foreground_agent(dir.file("log"), {}, {}, "-D");
    AgentClient client(agent.socket());
    EXPECT_EQ(client.request(REQUEST_IDENTITIES), NO_IDENTITIES);
    client.send_raw(wire_u32(262145) + "\x0b");
    EXPECT_TRUE(client.closed_by_agent());
    EXPECT_EQ(agent.stop(SIGTERM), 2);
    EXPECT_EQ(agent.log().find("debug"), std::string::npos) << agent.log();
    EXPECT_FALSE(path_exists(agent.socket()));
}

TEST(AgentFraming, OverlongLengthClosesOnlyThatConnection) {
    TempDir dir;
    AgentProcess agent = start_foreground_agent(dir.file("log"));
    AgentClient bystander(agent.socket());
    AgentClient greedy(agent.socket());
    ASSERT_EQ(bystander.request(REQUEST_IDENTITIES), NO_IDENTITIES);
    greedy.send_raw(wire_u32(262145) + "\x0b");
    EXPECT_TRUE(greedy.closed_by_agent());
    EXPECT_EQ(bystander.request(REQUEST_IDENTITIES), NO_IDENTITIES);

    // The largest body is accepted, even when it arrives in pieces.
    AgentClient big(agent.socket());
    const std::string body = "\xc8" + std::string(262143, 'x');
    const std::string message = frame(body);
    big.send_raw(message.substr(0, 100000));
    big.send_raw(message.substr(100000));
    EXPECT_EQ(big.read_reply(), FAILURE);
}

// Requests written in one burst are all answered, each in order, including
// an empty body, which the agent survives.
TEST(AgentFraming, PipelinedRequestsEachGetTheirReply) {
    TempDir dir;
    AgentProcess agent = start_foreground_agent(dir.file("log"));
    AgentClient client(agent.socket());
    client.send_raw(frame(REQUEST_IDENTITIES) + frame("") + frame("\x01") +
                    frame(REQUEST_IDENTITIES).substr(0, 3));
    EXPECT_EQ(client.read_reply(), NO_IDENTITIES);
    EXPECT_EQ(client.read_reply(), FAILURE);
    EXPECT_EQ(client.read_reply(), NO_RSA1_IDENTITIES);
    client.send_raw(frame(REQUEST_IDENTITIES).substr(3));
    EXPECT_EQ(client.read_reply(), NO_IDENTITIES);
    AgentClient other(agent.socket());
    EXPECT_EQ(other.request(REQUEST_IDENTITIES), NO_IDENTITIES);
}

// With a command the agent lives as long as the command's process: the
// command can use the socket at once, and after it is gone the agent
// removes its socket and ends with status 2.
TEST(AgentCommandMode, EndsAfterItsCommand) {
    become_subreaper();
    const std::string client = R"(
import os, socket, struct
s = socket.socket(socket.AF_UNIX)
s.connect(os.environ["SSH_AUTH_SOCK"])
s.sendall(struct.pack(">IB", 1, 11))
reply = s.recv(9)
print(os.environ["SSH_AUTH_SOCK"], os.environ["SSH_AGENT_PID"], reply.hex())
)";
    RunResult r = run_program({program_path("keykeeper"), PYTHON, "-c", client});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex(R"((\S+) (\d+) 000000050c00000000\n)"))) << r.out;
    const std::string socket = m[1];
    AgentProcess agent(std::stoi(m[2]), socket);
    EXPECT_EQ(agent.stop(0), 2);  // signal 0 only checks; the agent ends by itself
    EXPECT_FALSE(path_exists(socket));
    EXPECT_FALSE(path_exists(directory_of(socket)));
}

TEST(AgentCommandMode, CommandThatCannotRun) {
    become_subreaper();
    RunResult r = run_program({program_path("keykeeper"), "/nonexistent/command"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "/nonexistent/command: No such file or directory\n");
    EXPECT_EQ(wait_for_exit(-1), 2) << "the agent outlives its command by one check at most";
}

}  // namespace
