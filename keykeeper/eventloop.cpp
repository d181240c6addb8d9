#include "eventloop.h"

#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cleanup.h"
#include "logging.h"
#include "identities.h"
#include "requestframes.h"
#include "sockettable.h"

namespace {

// A descriptor set of any size, as select reads it: 64-bit words of bits.
using DescriptorSet = std::vector<uint64_t>;

void set_bit(DescriptorSet& set, int fd) { set[fd / 64] |= uint64_t{1} << (fd % 64); }

// Descriptors beyond the set (a client accepted during this pass) are not set.
bool bit_is_set(const DescriptorSet& set, int fd) {
    return static_cast<size_t>(fd / 64) < set.size() && (set[fd / 64] >> (fd % 64) & 1);
}

fd_set* as_fd_set(DescriptorSet& set) { return reinterpret_cast<fd_set*>(set.data()); }

// The peer's effective user and group ids from the socket, or -1.
int getpeereid(int fd, uid_t* euid, gid_t* egid) {
    ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == -1) return -1;
    *euid = cred.uid;
    *egid = cred.gid;
    return 0;
}

void accept_client(int listen_fd) {
    sockaddr_un address {};
    socklen_t len = sizeof address;
    const int fd = accept(listen_fd, reinterpret_cast<sockaddr*>(&address), &len);
    if (fd == -1) {
        error("accept from AUTH_SOCKET: %s", std::strerror(errno));
        return;
    }
    uid_t euid;
    gid_t egid;
    if (getpeereid(fd, &euid, &egid) == -1) {
        error("getpeereid %d failed: %s", fd, std::strerror(errno));
        close(fd);
        return;
    }
    if (euid != 0 && euid != getuid()) {
        error("uid mismatch: peer euid %u != uid %u", static_cast<unsigned>(euid),
              static_cast<unsigned>(getuid()));
        close(fd);
        return;
    }
    add_socket(AUTH_PEER, fd);
}

bool transient(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK; }

// One write of the pending replies: false when nothing could be written now
// or the connection broke (and was closed).
bool write_output(AgentSocket& entry) {
    const ssize_t written = write(entry.fd.get(), buffer_ptr(entry.output), buffer_len(entry.output));
    if (written == -1 && transient(errno)) return false;
    if (written <= 0) {
        close_agent_socket(entry);
        return false;
    }
    buffer_consume(entry.output, static_cast<uint32_t>(written));
    return true;
}

// Reads what the peer sent and runs the complete requests; true when that
// left replies to write.
bool service_peer(AgentSocket& entry, const DescriptorSet& readset, const DescriptorSet& writeset) {
    const int fd = entry.fd.get();
    if (buffer_len(entry.output) > 0 && bit_is_set(writeset, fd) && !write_output(entry)) return false;
    if (!bit_is_set(readset, fd)) return false;
    uint8_t chunk[1024];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got == -1 && transient(errno)) return false;
    if (got <= 0) {
        close_agent_socket(entry);
        return false;
    }
    buffer_append(entry.input, chunk, static_cast<uint32_t>(got));
    secure_wipe(chunk, static_cast<size_t>(got));
    frame_requests(entry);
    return entry.type == AUTH_PEER && buffer_len(entry.output) > 0;
}

// Entries added while the walk runs wait for the next pass. The replies of
// the pass go out at its end, in one burst, rather than each right after its
// request: a client woken by its reply would otherwise take the processor
// from the agent while other requests are still waiting, once per reply.
// The socket is nearly always writable; what does not fit waits for the
// next pass.
void service_sockets(const DescriptorSet& readset, const DescriptorSet& writeset,
                     std::vector<size_t>& answered) {
    answered.clear();
    const size_t count = socket_table.size();
    for (size_t i = 0; i < count; ++i) {
        AgentSocket& entry = socket_table[i];
        switch (entry.type) {
        case AUTH_FREE:
            break;
        case AUTH_SOCKET:
            if (bit_is_set(readset, entry.fd.get())) accept_client(entry.fd.get());
            break;
        case AUTH_PEER:
            if (service_peer(entry, readset, writeset)) answered.push_back(i);
            break;
        default:
            fatal("Unknown type %d", static_cast<int>(entry.type));
        }
    }
    for (size_t i : answered) write_output(socket_table[i]);
}

}  // namespace

void agent_serve(const LoopSettings& settings) {
    DescriptorSet readset, writeset;
    std::vector<size_t> answered;  // kept across passes for its allocation
    for (;;) {
        int max_fd = 0;
        for (const AgentSocket& entry : socket_table) {
            if (entry.type > AUTH_PEER) fatal("Unknown socket type %d", static_cast<int>(entry.type));
            if (entry.type != AUTH_FREE) max_fd = std::max(max_fd, entry.fd.get());
        }
        const size_t words = static_cast<size_t>(max_fd + 64) / 64;
        if (readset.size() < words) {
            readset = DescriptorSet(words);
            writeset = DescriptorSet(words);
        }
        if (max_fd < highest_fd) debug1("XXX shrink: %d < %d", max_fd, highest_fd);
        highest_fd = max_fd;

        std::fill(readset.begin(), readset.end(), 0);
        std::fill(writeset.begin(), writeset.end(), 0);
        for (const AgentSocket& entry : socket_table) {
            if (entry.type == AUTH_FREE) continue;
            set_bit(readset, entry.fd.get());
            if (buffer_len(entry.output) > 0) set_bit(writeset, entry.fd.get());
        }

        unsigned deadline = expire_identities();
        if (settings.parent_check_period != 0)
            deadline = deadline == 0 ? settings.parent_check_period
                                     : std::min(deadline, settings.parent_check_period);
        timeval timeout {static_cast<time_t>(deadline), 0};
        const int ready = select(highest_fd + 1, as_fd_set(readset), as_fd_set(writeset), nullptr,
                                 deadline ? &timeout : nullptr);
        const int saved_errno = errno;

        if (settings.parent_check_period != 0 && settings.watched_pid != -1 &&
            kill(settings.watched_pid, 0) == -1) {
            remove_socket_file();
            _exit(2);
        }
        expire_identities();

        if (ready == -1) {
            if (saved_errno == EINTR) continue;
            fatal("select: %s", std::strerror(saved_errno));
        }
        if (ready > 0) service_sockets(readset, writeset, answered);
    }
}
