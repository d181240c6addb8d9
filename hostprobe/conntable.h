// The connection table: one entry per open scanner connection, indexed by
// its socket and watched by one epoll instance, the two time-out queues
// (idle time-out and whole life, each in deadline order), and the opening,
// recycling and freeing of connections. Table misuse is fatal; per-host
// trouble (an unresolvable name, a refused connect) only skips an address.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fdlimit.h"
#include "scansettings.h"
#include "secmem.h"
#include "unique_fd.h"

enum ConnState : uint8_t {
    CONN_FREE = 0,      // free entry
    CONN_GREETING = 1,  // connecting, or waiting for the server's version line
    CONN_SIZE = 2,      // protocol 1: waiting for the 4-byte packet length
    CONN_KEYS = 3,      // protocol 1: waiting for the rest of the key packet
    CONN_EXCHANGE = 4,  // protocol 2: the key exchange runs
};

class ClientTransport;
struct ScanTarget;

// An entry's neighbours in one of the time queues (-1: none).
struct QueueLinks {
    int prev = -1;
    int next = -1;
};

// A queue of entries in deadline order: every entry joins at the tail with
// a deadline that is now plus a fixed length, so tail order is deadline
// order and expiry looks at the head only.
struct TimeQueue {
    int head = -1;
    int tail = -1;
};

struct ScanConn {
    ConnState state = CONN_FREE;
    UniqueFd fd;                  // the socket; its number is the entry's index
    uint32_t packet_length = 0;   // protocol 1, host order once read
    uint32_t need = 0;            // bytes the current read step collects
    uint32_t have = 0;            // of which arrived so far
    unsigned key_type = 0;        // one SCAN_* bit
    std::string address;          // the address this socket is connected to
    std::string more_addresses;   // the addresses after it, tried on recycling
    std::string output_name;      // printed in front of the key
    Bytes data;                   // the current read step's bytes
    std::string greeting;         // the server's line read so far
    std::string server_version;   // the server's version line, once read
    std::shared_ptr<ScanTarget> target;  // what the connection is for; none in table tests
    bool delivered = false;       // its key was printed
    const char* failure = nullptr;  // kind of failure when not "protocol"
    std::string failure_message;  // its text when the log has none
    size_t text_received = 0;     // bytes taken before the version line ended
    uint32_t peer_flags = 0;      // the compatibility flags of this server
    std::unique_ptr<ClientTransport> kex;  // while the protocol-2 exchange runs
    timeval deadline{};           // idle: given up after this time of day
    timeval life_end{};           // given up after this time of day, whatever happens
    QueueLinks tq;                // neighbours in the idle time-out queue
    QueueLinks lq;                // neighbours in the life queue
    uint32_t generation = 0;      // tells this connection's events from a predecessor's
    bool watching_write = false;  // write interest registered

    ScanConn();
    ~ScanConn();
    ScanConn(ScanConn&&) noexcept;
    ScanConn& operator=(ScanConn&&) noexcept;
};

struct ScanTable {
    const ScanSettings& settings;
    int maxfd;                    // the descriptor limit: every socket is below it
    int room;                     // connections open at once; see scan_table_room
    std::vector<ScanConn> fdcon;  // grows with the highest socket in use
    UniqueFd epoll;               // read interest for every open entry
    uint32_t generations = 0;     // the last generation given to an entry
    int ncon = 0;                 // entries not CONN_FREE
    TimeQueue tq;                 // idle time-outs, earliest first
    TimeQueue lq;                 // ends of life, earliest first
    timeval next_start{};         // with -R: the earliest start of the next host
    size_t keys_printed = 0;      // host keys written to standard output

    // `maxfd` is the descriptor limit; the room is what it leaves after the
    // reserve, at most the settings' connection count when one is set.
    ScanTable(const ScanSettings& settings, int maxfd);
};

// The room for simultaneous connections.
inline int scan_table_room(const ScanTable& table) { return table.room; }

// Starts a non-blocking connect to `address` on the settings' port and
// family; the socket, or -1 after logging when no resolved address accepts
// the attempt ("refused" in *failure) or the name does not resolve
// ("unresolvable").
int tcpconnect(const ScanSettings& settings, const std::string& address, const char** failure = nullptr);
// Opens a connection to the first address of the comma-separated list that
// accepts a connect attempt; its descriptor, or -1 when none does. Each
// address that fails is a failure of the target.
int conalloc(ScanTable& table, const std::string& addresses, const std::string& output_name,
             unsigned key_type, const std::shared_ptr<ScanTarget>& target = nullptr);
// Enters a socket (connected or connecting) as a new entry in the greeting
// state: `address` is where it leads, `more_addresses` the ones to try after
// it. Its descriptor.
int conn_adopt(ScanTable& table, UniqueFd sock, const std::string& address,
               const std::string& more_addresses, const std::string& output_name,
               unsigned key_type, const std::shared_ptr<ScanTarget>& target = nullptr);
// Closes and frees an entry; one that printed no key counts as a failure of
// its target, of the entry's failure kind ("protocol" when none is set).
void confree(ScanTable& table, int fd);
// Registers or drops write interest in the entry's socket.
void conn_watch_write(ScanTable& table, int fd, bool want);
// Restarts the idle time-out.
void conn_touch(ScanTable& table, int fd);
// Opens a connection to the entry's next address, then frees the entry; the
// new descriptor or -1 (no address left: the host is dropped for this key
// type).
int conn_recycle(ScanTable& table, int fd);
// Recycles every entry whose idle deadline or end of life is earlier than
// `now`.
void conn_expire(ScanTable& table, const timeval& now);
// The earliest idle deadline or end of life of the open entries; none when
// no entry is open.
std::optional<timeval> conn_next_deadline(const ScanTable& table);
timeval time_now();
