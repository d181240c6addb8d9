/*
 * Serves many scripted SSH connections from one loop over nonblocking sockets. Each round of
 * run_once polls listeners and connections, accepts newcomers, calls serve where there is
 * something to do and then drops the closed connections. serve takes input through the version
 * line, the packet layer and the key exchange, and gathers output in a queue that is held until
 * its release time. The script acts in adopt when it targets the version line, and otherwise in a
 * hook that the key exchange asks before it sends.
 */
#include "testsshd.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "logging.h"
#include "randomgen.h"
#include "startup.h"

namespace {

constexpr int SERVER_WRONG_TYPE = 25;
constexpr int SERVER_HIGH_TYPE = 60;
constexpr size_t SERVER_GARBAGE = 64;
constexpr size_t SERVER_VERSION_MAX = 255;

// Uses the steady clock, so that a change of the system time can't shift a pending release.
int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Everything that is neither init nor new-keys counts as a reply, so in a group exchange the
// script already strikes at the group message.
ServerStep step_of_reply(int type) {
    switch (type) {
    case SSH2_MSG_KEXINIT: return ServerStep::KEXINIT;
    case SSH2_MSG_NEWKEYS: return ServerStep::NEWKEYS;
    default: return ServerStep::REPLY;
    }
}

}  // namespace

struct TestSshServer::Connection {
    UniqueFd fd;
    std::string version_in;
    bool have_version = false;
    std::unique_ptr<PacketLayer> packet;
    // Keeps a reference to *packet, so it is declared after it and destroyed before it.
    std::unique_ptr<KexServer> kex;
    Bytes out;
    // The time, on the clock of now_ms, before which out must not be sent.
    int64_t release_at = 0;
    // Input is still read but dropped, which lets serve notice when the client closes; output
    // already queued still goes out.
    bool silent = false;
    // Only a mark: run_once removes the connection at the end of its round.
    bool closed = false;
};

TestSshServer::TestSshServer(TestServerSettings settings) : settings_(std::move(settings)) {
    // An empty kex slot replaces the whole proposal, including any other slots the caller filled.
    if (settings_.proposal[SLOT_KEX].empty()) settings_.proposal = test_server_full_proposal(settings_.keys);
}

// Defined here because destroying the unique_ptr elements needs the complete Connection type.
TestSshServer::~TestSshServer() = default;

size_t TestSshServer::connection_count() const { return connections_.size(); }

int TestSshServer::listen_on(const char* address, int port) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(address, service.c_str(), &hints, &found) != 0) return -1;
    UniqueFd fd(socket(found->ai_family, SOCK_STREAM, 0));
    const int on = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool bound = fd && bind(fd.get(), found->ai_addr, found->ai_addrlen) == 0 &&
                       listen(fd.get(), 128) == 0;
    freeaddrinfo(found);
    if (!bound) return -1;
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    // With port 0 the system picks the port, so the real number is read back from the socket.
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len);
    char portbuf[NI_MAXSERV];
    getnameinfo(reinterpret_cast<sockaddr*>(&local), len, nullptr, 0, portbuf, sizeof portbuf,
                NI_NUMERICSERV);
    // accept_from loops until accept fails; a blocking listener would hang the whole server there.
    set_nonblock(fd.get());
    listeners_.push_back(std::move(fd));
    return std::atoi(portbuf);
}

void TestSshServer::adopt(UniqueFd fd) {
    set_nonblock(fd.get());
    auto c = std::make_unique<Connection>();
    c->fd = std::move(fd);
    // The reference stays valid after the move, since the Connection lives on the heap and only
    // its pointer changes hands.
    Connection& conn = *c;
    connections_.push_back(std::move(c));
    const ServerScript& script = settings_.script;
    if (script.step == ServerStep::VERSION) {
        if (script.action == ServerAction::CLOSE) conn.closed = true;
        if (script.action == ServerAction::SILENCE) conn.silent = true;
        // The remaining actions all send 64 random bytes in place of the version line, because no
        // packet layer exists yet to build a packet.
        if (script.action != ServerAction::CLOSE && script.action != ServerAction::SILENCE) {
            conn.out.resize(SERVER_GARBAGE);
            random_bytes(conn.out.data(), conn.out.size());
            conn.silent = true;
        }
    } else {
        const std::string line = settings_.version + "\r\n";
        conn.out.assign(line.begin(), line.end());
    }
    conn.release_at = now_ms() + script.delay_ms;
}

void TestSshServer::accept_from(int listener) {
    for (;;) {
        UniqueFd fd(accept(listener, nullptr, nullptr));
        if (!fd) return;
        adopt(std::move(fd));
    }
}

// Shortens the wait to the earliest queued output. With a timeout of 100, output due in 30 ms
// gives 30 and output overdue by 5 ms gives 0.
int TestSshServer::next_timeout(int timeout_ms) const {
    const int64_t now = now_ms();
    int64_t wait = timeout_ms;
    for (const auto& c : connections_)
        if (!c->out.empty() && c->release_at - now < wait) wait = std::max<int64_t>(0, c->release_at - now);
    return static_cast<int>(wait);
}

void TestSshServer::run_once(int timeout_ms) {
    std::vector<pollfd> fds;
    for (const auto& l : listeners_) fds.push_back({l.get(), POLLIN, 0});
    const int64_t now = now_ms();
    for (const auto& c : connections_) {
        short events = POLLIN;
        // POLLOUT is requested only for output that is due; a writable socket would otherwise end
        // each poll at once and turn the delay into a busy loop.
        if (!c->out.empty() && c->release_at <= now) events |= POLLOUT;
        fds.push_back({c->fd.get(), events, 0});
    }
    poll(fds.data(), fds.size(), next_timeout(timeout_ms));
    for (size_t i = 0; i < listeners_.size(); ++i)
        if (fds[i].revents & POLLIN) accept_from(listeners_[i].get());
    // Counts the connections that were polled. Those accepted just above were appended behind them
    // and have no entry in fds. With 2 listeners and 3 connections, fds has 5 entries and
    // connection 0 is at fds[2].
    const size_t existing = fds.size() - listeners_.size();
    for (size_t i = 0; i < existing; ++i) {
        Connection& c = *connections_[i];
        if (fds[listeners_.size() + i].revents != 0 || (!c.out.empty() && c.release_at <= now_ms()))
            serve(c);
    }
    // Removal waits until after the loop, which relies on connections_ and fds keeping the same
    // order.
    std::erase_if(connections_, [](const auto& c) { return c->closed; });
}

void TestSshServer::serve(Connection& c) {
    const ServerScript& script = settings_.script;
    // The key exchange stores this hook beyond the current call. It may refer to c and script
    // because both name objects that the server owns, not locals of serve.
    auto hook = [this, &c, &script](int type) {
        if (script.step != step_of_reply(type)) return true;
        switch (script.action) {
        case ServerAction::SILENCE: c.silent = true; break;
        case ServerAction::CLOSE: c.closed = true; break;
        case ServerAction::GARBAGE: {
            Bytes garbage(SERVER_GARBAGE);
            random_bytes(garbage.data(), garbage.size());
            // Packets already produced are moved to the queue first, so that the garbage follows
            // them on the wire.
            Bytes before = c.packet->take_output();
            c.out.insert(c.out.end(), before.begin(), before.end());
            c.out.insert(c.out.end(), garbage.begin(), garbage.end());
            c.silent = true;
            break;
        }
        case ServerAction::WRONG_TYPE:
        case ServerAction::HIGH_TYPE:
            c.packet->send(script.action == ServerAction::WRONG_TYPE ? SERVER_WRONG_TYPE
                                                                      : SERVER_HIGH_TYPE,
                           {});
            c.silent = true;
            break;
        case ServerAction::DISCONNECT_MESSAGE: {
            c.packet->begin(SSH2_MSG_DISCONNECT);
            buffer_put_int(c.packet->outgoing(), SSH2_DISCONNECT_PROTOCOL_ERROR);
            buffer_put_cstring(c.packet->outgoing(), "test server says goodbye");
            buffer_put_cstring(c.packet->outgoing(), "");
            c.packet->submit();
            c.silent = true;
            break;
        }
        }
        // The scripted action takes the place of the message, so the caller must not send it.
        return false;
    };

    try {
        RecoverableScope scope;
        uint8_t chunk[PACKET_READ_CHUNK];
        const ssize_t n = read(c.fd.get(), chunk, sizeof chunk);
        if (n == 0) c.closed = true;
        // A failed read, such as when only output was due, counts as no input, and the rest of the
        // function still runs.
        std::span<const uint8_t> bytes(chunk, n > 0 ? static_cast<size_t>(n) : 0);
        if (!c.have_version && !bytes.empty() && !c.silent) {
            size_t used = 0;
            while (used < bytes.size() && !c.have_version) {
                const char ch = static_cast<char>(bytes[used++]);
                // The line ends at the newline and carriage returns are dropped, so the version
                // reaches the key exchange without its line ending.
                if (ch == '\n') {
                    c.have_version = true;
                } else if (ch != '\r') {
                    c.version_in += ch;
                    if (c.version_in.size() > SERVER_VERSION_MAX) c.closed = true;
                }
            }
            // The client may send its first packet right behind the version line; what is left of
            // the chunk goes to the packet layer below.
            bytes = bytes.subspan(used);
            if (c.have_version) {
                c.packet = std::make_unique<PacketLayer>(c.fd.get(), true);
                c.kex = std::make_unique<KexServer>(*c.packet, c.version_in, settings_.version,
                                                    settings_.proposal, settings_.keys, hook);
                c.kex->start();
            }
        }
        if (c.packet && !c.silent && !bytes.empty()) {
            c.packet->feed(bytes);
            // One chunk can hold several packets. The flags are checked again each time because
            // the hook may set them while a packet is handled.
            while (!c.silent && !c.closed) {
                const int type = c.packet->poll_next();
                if (type == 0) break;
                if (!c.kex->done()) {
                    c.kex->on_packet(type);
                } else if (type == SSH2_MSG_SERVICE_REQUEST) {
                    const std::string name = buffer_get_text(c.packet->incoming());
                    c.packet->begin(SSH2_MSG_SERVICE_ACCEPT);
                    buffer_put_cstring(c.packet->outgoing(), name.c_str());
                    c.packet->submit();
                } else if (type == 50) {
                    c.packet->send(SSH2_MSG_USERAUTH_SUCCESS, {});
                } else if (type >= 50) {
                    WireBuffer& in = c.packet->incoming();
                    c.packet->send(type, std::span(buffer_ptr(in), buffer_len(in)));
                }
            }
        }
        if (c.packet) {
            Bytes more = c.packet->take_output();
            if (!more.empty()) {
                // The delay starts when the queue goes from empty to filled; output added to a
                // waiting queue leaves with it.
                if (c.out.empty()) c.release_at = now_ms() + script.delay_ms;
                c.out.insert(c.out.end(), more.begin(), more.end());
            }
        }
        if (!c.out.empty() && c.release_at <= now_ms()) {
            const ssize_t w = send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
            // A short write leaves the remainder queued, with its release time already past, for
            // the next round.
            if (w > 0) c.out.erase(c.out.begin(), c.out.begin() + w);
            if (w < 0 && errno != EAGAIN && errno != EINTR) c.closed = true;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.closed = true;
    } catch (const FatalError&) {
        c.closed = true;
    }
}
