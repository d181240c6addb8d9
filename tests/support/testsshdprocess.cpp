/*
 * Starts a server program as a child, reads its announcement through a pipe until it reports
 * ready, and ends it in the destructor. The derived classes only build the argument list.
 */
#include "testsshdprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "loopbackservers.h"
#include "testutil.h"
#include "unique_fd.h"

namespace {

std::vector<std::string> with_program(std::string program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{std::move(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv fails; _exit skips the exit handlers and stdio buffers copied from
        // the parent.
        _exit(127);
    }
    // The parent's write end must go, or fgets would never see end of file after the child dies.
    close(out[1]);
    FilePtr stream(fdopen(out[0], "r"));
    char line[8192];
    while (stream && std::fgets(line, sizeof line, stream.get())) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (text == "ready") return;
        if (text.rfind("port ", 0) == 0)
            port_ = std::atoi(text.c_str() + 5);
        else
            key_lines_.push_back(text);
    }
    // Output ended before "ready", so the start failed even if a port line was read.
    port_ = -1;
}

ServerProcess::~ServerProcess() {
    // Without a child, pid_ is -1, and kill would signal every process it may reach.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Waits for the exit, which also reaps the child.
    waitpid(pid_, nullptr, 0);
}

TestSshdProcess::TestSshdProcess(const std::vector<std::string>& args)
    : ServerProcess(with_program(program_path("test_sshd"), args)) {}

AsyncsshServer::AsyncsshServer(const std::string& address, const std::string& kex,
                               const std::string& key_algorithm)
    : ServerProcess({PYTHON, data_path("asyncssh_server.py"), address, kex, key_algorithm}) {}

int connect_loopback(const std::string& address, int port) {
    const int fd = connect_to(address, port);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}
