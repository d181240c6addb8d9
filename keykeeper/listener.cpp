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
        std::perror("bind");
        socket_name[0] = '\0';
        agent_exit(1);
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
    if (bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == -1) {
        std::perror("bind");
        socket_name[0] = '\0';
        umask(previous_mask);
        agent_exit(1);
    }
    umask(previous_mask);
    if (listen(sock.get(), 128) == -1) {
        std::perror("listen");
        agent_exit(1);
    }
    return sock;
}
