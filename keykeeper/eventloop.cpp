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
#include <string>
#include <vector>

#include "agentclock.h"
#include "cleanup.h"
#include "deferred.h"
#include "logging.h"
#include "identities.h"
#include "requestframes.h"
#include "smartcard.h"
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

// A connection whose unwritten replies exceed this is neither read nor
// served until its peer has taken them: a client that sends and never reads
// costs the agent this much, and no processor time.
constexpr uint32_t OUTPUT_PAUSE_LIMIT = 64 * 1024;
// Requests run for one connection in one pass of the loop, so that a deep
// pipeline does not hold back the other connections.
constexpr unsigned REQUESTS_PER_PASS = 1;
constexpr size_t READ_CHUNK = 4096;
// How long the listening socket rests after accept ran out of descriptors,
// unless a connection closes first.
constexpr long ACCEPT_BACKOFF_MS = 100;

// While accept fails for want of descriptors, the listening socket is not
// watched (it would be readable at once, again and again) until a
// connection closes or the back-off ends; the condition is logged once for
// each such episode.
struct AcceptPause {
    bool active = false;
    bool logged = false;      // this episode has been logged
    long until_ms = 0;
    size_t peers_at_start = 0;

    void begin(size_t peers) {
        active = true;
        until_ms = monotonic_ms() + ACCEPT_BACKOFF_MS;
        peers_at_start = peers;
    }
    // Ends the pause when a connection closed or the time is over.
    void review(size_t peers) {
        if (active && (peers < peers_at_start || monotonic_ms() >= until_ms)) active = false;
    }
};

size_t peer_count() {
    size_t n = 0;
    for (const AgentSocket& entry : socket_table) n += entry.type == AUTH_PEER;
    return n;
}

void accept_client(int listen_fd, AcceptPause& pause) {
    sockaddr_un address {};
    socklen_t len = sizeof address;
    const int fd = accept(listen_fd, reinterpret_cast<sockaddr*>(&address), &len);
    if (fd == -1) {
        const int err = errno;
        const bool exhausted = err == EMFILE || err == ENFILE;
        if (!exhausted || !pause.logged) error("accept from AUTH_SOCKET: %s", std::strerror(err));
        if (exhausted) {
            pause.logged = true;
            pause.begin(peer_count());
        }
        return;
    }
    pause.logged = false;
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

bool output_paused(const AgentSocket& entry) { return buffer_len(entry.output) > OUTPUT_PAUSE_LIMIT; }

// Whether the connection has requests to run now, without waiting for input.
bool work_waiting(const AgentSocket& entry) {
    return entry.type == AUTH_PEER && !entry.awaiting_reply && !output_paused(entry) &&
           request_waiting(entry);
}

// Whether to read more: not while its replies pile up, nor while a whole
// request still waits its turn (the input holds at most one message and a
// chunk).
bool wants_input(const AgentSocket& entry) { return !output_paused(entry) && !request_waiting(entry); }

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

// Writes what the peer can take, reads what it sent when it may, and runs
// its next request; true when that left replies to write.
bool service_peer(AgentSocket& entry, const DescriptorSet& readset, const DescriptorSet& writeset) {
    const int fd = entry.fd.get();
    if (buffer_len(entry.output) > 0 && bit_is_set(writeset, fd)) {
        write_output(entry);
        if (entry.type != AUTH_PEER) return false;  // the connection broke
    }
    if (bit_is_set(readset, fd) && wants_input(entry)) {
        uint8_t chunk[READ_CHUNK];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == 0 || (got == -1 && !transient(errno))) {
            close_agent_socket(entry);
            return false;
        }
        if (got > 0) {
            buffer_append(entry.input, chunk, static_cast<uint32_t>(got));
            secure_wipe(chunk, static_cast<size_t>(got));
        }
    }
    if (output_paused(entry) || frame_requests(entry, REQUESTS_PER_PASS) == 0) return false;
    return entry.type == AUTH_PEER && buffer_len(entry.output) > 0;
}

// Entries added while the walk runs wait for the next pass. Each pass starts
// one entry further on, so that no connection is always served first.
// Requests whose replies were completed later (deferred.h) are finished
// first, so that their connections run their next request in this pass. The
// replies of the pass go out at its end, in one burst, rather than each
// right after its request: a client woken by its reply would otherwise take
// the processor from the agent while other requests are still waiting, once
// per reply. The socket is nearly always writable; what does not fit waits
// for the next pass.
void service_sockets(const DescriptorSet& readset, const DescriptorSet& writeset,
                     std::vector<size_t>& answered, size_t first, AcceptPause& pause) {
    answered.clear();
    if (bit_is_set(readset, deferred_wake_fd())) finish_deferred(answered);
    const size_t count = socket_table.size();
    for (size_t k = 0; k < count; ++k) {
        const size_t i = (first + k) % count;
        AgentSocket& entry = socket_table[i];
        switch (entry.type) {
        case AUTH_FREE:
            break;
        case AUTH_SOCKET:
            if (bit_is_set(readset, entry.fd.get())) accept_client(entry.fd.get(), pause);
            break;
        case AUTH_PEER:
            if (service_peer(entry, readset, writeset)) answered.push_back(i);
            break;
        default:
            fatal("Unknown type %d", static_cast<int>(entry.type));
        }
    }
    for (size_t i : answered) {
        AgentSocket& entry = socket_table[i];
        if (entry.type == AUTH_PEER && buffer_len(entry.output) > 0) write_output(entry);
    }
}

// The time-out of select: none when requests wait to run, else the nearer of
// the expiry (or liveness) deadline and the end of an accept pause; null
// (block) when there is neither.
timeval* select_timeout(timeval& tv, unsigned deadline_seconds, bool work, const AcceptPause& pause) {
    if (work) {
        tv = {0, 0};
        return &tv;
    }
    long wait_ms = deadline_seconds ? static_cast<long>(deadline_seconds) * 1000 : -1;
    if (pause.active) {
        const long rest = std::max(0L, pause.until_ms - monotonic_ms());
        wait_ms = wait_ms < 0 ? rest : std::min(wait_ms, rest);
    }
    if (wait_ms < 0) return nullptr;
    tv = {static_cast<time_t>(wait_ms / 1000), static_cast<suseconds_t>(wait_ms % 1000 * 1000)};
    return &tv;
}

}  // namespace

void agent_serve(const LoopSettings& settings) {
    DescriptorSet readset, writeset;
    std::vector<size_t> answered;  // kept across passes for its allocation
    AcceptPause pause;
    size_t first = 0;
    const int wake_fd = deferred_wake_fd();
    for (;;) {
        int max_fd = wake_fd;
        size_t peers = 0;
        for (const AgentSocket& entry : socket_table) {
            if (entry.type > AUTH_PEER) fatal("Unknown socket type %d", static_cast<int>(entry.type));
            if (entry.type != AUTH_FREE) max_fd = std::max(max_fd, entry.fd.get());
            peers += entry.type == AUTH_PEER;
        }
        pause.review(peers);
        const size_t words = static_cast<size_t>(max_fd + 64) / 64;
        if (readset.size() < words) {
            readset = DescriptorSet(words);
            writeset = DescriptorSet(words);
        }
        if (max_fd < highest_fd) debug1("XXX shrink: %d < %d", max_fd, highest_fd);
        highest_fd = max_fd;

        std::fill(readset.begin(), readset.end(), 0);
        std::fill(writeset.begin(), writeset.end(), 0);
        bool work = false;
        set_bit(readset, wake_fd);
        for (const AgentSocket& entry : socket_table) {
            if (entry.type == AUTH_FREE) continue;
            const bool listening = entry.type == AUTH_SOCKET;
            if (listening ? !pause.active : wants_input(entry)) set_bit(readset, entry.fd.get());
            if (buffer_len(entry.output) > 0) set_bit(writeset, entry.fd.get());
            work = work || work_waiting(entry);
        }

        std::vector<std::string> emptied;  // providers whose last key expired
        unsigned deadline = expire_identities(&emptied);
        if (settings.parent_check_period != 0)
            deadline = deadline == 0 ? settings.parent_check_period
                                     : std::min(deadline, settings.parent_check_period);
        timeval tv {};
        const int ready = select(highest_fd + 1, as_fd_set(readset), as_fd_set(writeset), nullptr,
                                 select_timeout(tv, deadline, work, pause));
        const int saved_errno = errno;

        if (settings.parent_check_period != 0 && settings.watched_pid != -1 &&
            kill(settings.watched_pid, 0) == -1) {
            remove_socket_file();
            _exit(2);
        }
        expire_identities(&emptied);
        unload_providers(emptied);

        if (ready == -1) {
            if (saved_errno == EINTR) continue;
            fatal("select: %s", std::strerror(saved_errno));
        }
        set_loop_quiet(ready == 1 && !work);
        if (ready > 0 || work) service_sockets(readset, writeset, answered, first++, pause);
    }
}
