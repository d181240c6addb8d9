#include "listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <bsd/string.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cleanup.h"
#include "utilities.h"

namespace {

// A bind failure: the reason, with the path it was for.
[[noreturn]] void bind_failed(const char* path) {
    const int saved = errno;
    std::fprintf(stderr, "bind: %s: %s\n", path, std::strerror(saved));
    socket_name[0] = '\0';  // an existing file of that name is not ours
    agent_exit(1);
}

// Whether `path` is a socket on which nothing listens any more: the leftover
// of an agent that was killed before it could remove it. A live agent's
// socket accepts the connection, and a file of any other kind is no socket.
bool is_stale_socket(const char* path, const sockaddr_un& address) {
    struct stat st {};
    if (lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe) return false;
    return connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == -1 &&
           errno == ECONNREFUSED;
}

}  // namespace

UniqueFd open_agent_socket(const char* bind_path, pid_t watched_pid) {
    if (bind_path) {
        socket_dir[0] = '\0';
        strlcpy(socket_name, bind_path, sizeof socket_name);
    } else {
        strlcpy(socket_dir, "/tmp/ssh-XXXXXXXXXX", sizeof socket_dir);
        if (make_temp_dir(socket_dir) == nullptr) {
            std::perror("mkdtemp: private socket dir");
            std::exit(1);
        }
        const std::string name =
            std::string(socket_dir) + "/agent." + std::to_string(static_cast<long>(watched_pid));
        strlcpy(socket_name, name.c_str(), sizeof socket_name);
    }

    // A name longer than the address can hold would be bound shortened, at a
    // path other than the one published and later removed: refuse it.
    if (std::strlen(socket_name) >= sizeof(sockaddr_un::sun_path)) {
        errno = ENAMETOOLONG;
        bind_failed(socket_name);
    }
    UniqueFd sock(socket(AF_UNIX, SOCK_STREAM, 0));
    if (!sock) {
        std::perror("socket");
        socket_name[0] = '\0';  // an existing file of that name is not ours
        agent_exit(1);
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    strlcpy(address.sun_path, socket_name, sizeof address.sun_path);
    const mode_t previous_mask = umask(0177);
    int bound = bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    // A socket left by a killed agent at the path asked for is replaced; the
    // private directory of an agent without -a is new, so nothing is there.
    if (bound == -1 && errno == EADDRINUSE && bind_path && is_stale_socket(socket_name, address) &&
        unlink(socket_name) == 0)
        bound = bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (bound == -1) {
        const int saved = errno;
        umask(previous_mask);
        errno = saved;
        bind_failed(socket_name);
    }
    umask(previous_mask);
    if (listen(sock.get(), 128) == -1) {
        std::perror("listen");
        agent_exit(1);
    }
    return sock;
}
