// hostprobe as a user runs it against scripted protocol-1 servers on
// loopback addresses: keys printed as the servers sent them, hostile
// servers ending only their own connection, address lists with time-outs,
// hashed names, many hosts from a file, and the descriptor limit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/bn.h>

#include "fdlimit.h"
#include "hashedname.h"
#include "keyfixtures.h"
#include "loopbackservers.h"
#include "testutil.h"

namespace {

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string proto1_number(const BIGNUM* n) {
    const int bits = BN_num_bits(n);
    return std::string{static_cast<char>(bits >> 8), static_cast<char>(bits)} + bignum_bytes(n);
}

std::string proto1_public_key(const BIGNUM* e, const BIGNUM* n) {
    return be32(static_cast<uint32_t>(BN_num_bits(n))) + proto1_number(e) + proto1_number(n);
}

std::string proto1_public_key(const Key& key) {
    return proto1_public_key(RSA_get0_e(key.rsa.get()), RSA_get0_n(key.rsa.get()));
}

// A public key packet: server key, host key (its public numbers), then the
// flag and mask words and the check bytes, which the scanner does not read.
std::string key_packet(const Key& server_key, const std::string& host_public, char type = 2) {
    const std::string body = std::string(1, type) + std::string(8, 'c') + proto1_public_key(server_key) +
                             host_public + be32(0) + be32(4) + be32(4);
    const uint32_t length = static_cast<uint32_t>(body.size()) + 4;
    return be32(length) + std::string(8 - length % 8, '\0') + body + be32(0);
}

std::string key_packet(const Key& server_key, const Key& host_key, char type = 2) {
    return key_packet(server_key, proto1_public_key(host_key), type);
}

// What the scanner prints for a protocol-1 host key: bits, e and n in
// decimal, as OpenSSL writes the numbers.
std::string rsa1_text(const Key& key) {
    const RSA* rsa = key.rsa.get();
    char* e = BN_bn2dec(RSA_get0_e(rsa));
    char* n = BN_bn2dec(RSA_get0_n(rsa));
    const std::string text = std::to_string(RSA_bits(rsa)) + " " + e + " " + n;
    OPENSSL_free(e);
    OPENSSL_free(n);
    return text;
}

const Key& host_key() {
    static const KeyPtr key = test_rsa_key();
    return *key;
}

const Key& server_key() {
    static const KeyPtr key = test_key_from_pem_file(data_path("rsa2048.pem"));
    return *key;
}

// A well-behaved protocol-1 server that writes its client's version line
// into `record` (when given).
LoopbackServers::Script good_server(const std::string& record = "") {
    return [record](int fd, size_t, unsigned sequence) {
        write_all(fd, "SSH-1.5-fake\r\n");
        const std::string line = read_peer_line(fd);
        if (!record.empty()) write_file(record + "." + std::to_string(sequence), line);
        write_all(fd, key_packet(server_key(), host_key()));
        ::sleep(30);
    };
}

RunResult hostprobe(const std::vector<std::string>& args, const RunOptions& options = {}) {
    std::vector<std::string> argv{program_path("hostprobe")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, options);
}

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines = lines_of(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(HostprobeProto1, PrintsTheHostKeyOfEachServer) {
    TempDir dir;
    const std::vector<std::string> addresses = loopback_addresses(2, 10);
    // The first server sends two lines of text before its version line and
    // its key packet in pieces; the second announces version 1.99.
    LoopbackServers servers(addresses, [&](int fd, size_t index, unsigned sequence) {
        if (index == 0) {
            write_all(fd, "hello\r\nsecond line\n");
            write_all(fd, "SSH-1.5-x\r\n");
        } else {
            write_all(fd, "SSH-1.99-y\r\n");
        }
        write_file(dir.file("client." + std::to_string(index)), read_peer_line(fd));
        const std::string packet = key_packet(server_key(), host_key());
        for (size_t at = 0; at < packet.size(); at += 50) {
            write_all(fd, packet.substr(at, 50));
            ::usleep(10000);
        }
        ::sleep(30);
    });
    RunResult r = hostprobe({"-t", "rsa1", "-p", std::to_string(servers.port()), addresses[0],
                             addresses[1] + " named,host"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sorted_lines(r.out),
              sorted_lines(names_at_port(addresses[0], servers.port()) + " " + rsa1_text(host_key()) + "\n" +
                           names_at_port("named,host", servers.port()) + " " + rsa1_text(host_key()) + "\n"));
    EXPECT_NE(r.err.find("# " + addresses[0] + " SSH-1.5-x\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("# " + addresses[1] + " SSH-1.99-y\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("client.0")), "SSH-1.5-Brenvix-hostprobe\r\n");
    EXPECT_EQ(read_file(dir.file("client.1")), "SSH-1.5-Brenvix-hostprobe\r\n");
}

struct HostileCase {
    const char* what;
    std::string reply;    // everything the server sends, then it waits
    std::string message;  // on standard error; empty for none
};

// Each hostile server shares the scan with a good one, whose key is still
// printed; the hostile one yields nothing and ends only its connection,
// without waiting for the time-out.
TEST(HostprobeProto1, HostileServerEndsOnlyItsOwnConnection) {
    const std::string greeting = "SSH-1.5-hostile\r\n";
    const std::string good_packet = key_packet(server_key(), host_key());
    const std::string bad_type = key_packet(server_key(), host_key(), 3);
    const std::vector<HostileCase> cases = {
        {"wrong message type", greeting + bad_type, ": invalid packet type"},
        // A length of 12 makes 16 bytes follow, 16 makes 24: both too short
        // for the key fields, which is the end of that connection only.
        {"length 12", greeting + be32(12) + std::string(4, '\0') + "\x02" + std::string(11, 'c'),
         "buffer_consume: buffer error"},
        {"length 16", greeting + be32(16) + std::string(8, '\0') + "\x02" + std::string(15, 'c'),
         "buffer_consume: buffer error"},
        {"key fields cut short", greeting + be32(40) + std::string(8, '\0') + "\x02" +
                                     std::string(8, 'c') + be32(1024) + std::string("\x00\x11", 2) + std::string(25, 'x'),
         "buffer_get_bignum"},
        {"length over 256 KiB", greeting + be32(256 * 1024 + 1), ": Bad packet length 262145."},
        {"length of 4 GiB", greeting + "\xff\xff\xff\xff", ": Bad packet length 4294967295."},
        {"version line of 256 bytes", "SSH-1.5-" + std::string(300, 'v'), ": bad greeting"},
        {"closes before its version line", "", ": Connection closed by remote host"},
        {"closes after its version line", greeting, "read ("},
        {"protocol 2 only", "SSH-2.0-x\r\n", ""},
    };
    for (const HostileCase& c : cases) {
        const std::vector<std::string> addresses = loopback_addresses(2, 20);
        const bool closes = c.message.find("closed") != std::string::npos ||
                            c.message.find("read (") != std::string::npos;
        LoopbackServers servers(addresses, [&](int fd, size_t index, unsigned) {
            if (index == 0) {
                write_all(fd, "SSH-1.5-good\r\n");
                read_peer_line(fd);
                write_all(fd, good_packet);
            } else {
                write_all(fd, c.reply);
                if (closes) return;
            }
            ::sleep(30);
        });
        RunResult r = hostprobe({"-t", "rsa1", "-T", "25", "-p", std::to_string(servers.port()),
                                 addresses[0], addresses[1]});
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, names_at_port(addresses[0], servers.port()) + " " + rsa1_text(host_key()) + "\n")
            << c.what;
        if (!c.message.empty()) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
        }
    }
}

// A server that stops in the middle of its version line holds up nobody:
// the line is read as it comes, and the idle time-out ends the connection.
TEST(HostprobeProto1, HalfAVersionLineHoldsUpNobody) {
    const std::vector<std::string> addresses = loopback_addresses(2, 25);
    LoopbackServers servers(addresses, [&](int fd, size_t index, unsigned) {
        if (index == 0) {
            write_all(fd, "SSH-1.5-hal");
            ::sleep(60);
        }
        good_server()(fd, index, 0);
    });
    RunResult r = hostprobe({"-t", "rsa1", "-T", "1", "-p", std::to_string(servers.port()), addresses[0],
                             addresses[1]});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, names_at_port(addresses[1], servers.port()) + " " + rsa1_text(host_key()) + "\n");
}

// Host keys whose public numbers cannot be those of a working key are
// logged with the reason and not printed; the good host's key is.
TEST(HostprobeProto1, UnsoundHostKeysAreLoggedNotPrinted) {
    const BIGNUM* n = RSA_get0_n(host_key().rsa.get());
    const BIGNUM* e = RSA_get0_e(host_key().rsa.get());
    BIGNUM* one = BN_new();
    BIGNUM* even = BN_dup(n);
    BN_one(one);
    BN_sub_word(even, 1);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {proto1_public_key(one, n), "host key refused: RSA public exponent is not odd and above 1"},
        {proto1_public_key(e, even), "host key refused: RSA modulus is not odd and above the exponent"},
    };
    BN_free(one);
    BN_free(even);
    for (const auto& [host_public, message] : cases) {
        const std::vector<std::string> addresses = loopback_addresses(2, 35);
        LoopbackServers servers(addresses, [&](int fd, size_t index, unsigned) {
            write_all(fd, "SSH-1.5-x\r\n");
            read_peer_line(fd);
            write_all(fd, index == 0 ? key_packet(server_key(), host_key())
                                     : key_packet(server_key(), host_public));
            ::sleep(30);
        });
        RunResult r = hostprobe({"-t", "rsa1", "-p", std::to_string(servers.port()), addresses[0], addresses[1]});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, names_at_port(addresses[0], servers.port()) + " " + rsa1_text(host_key()) + "\n");
        EXPECT_NE(r.err.find(addresses[1] + ": " + message), std::string::npos) << r.err;
    }
}

TEST(HostprobeProto1, ProtocolVersionsDecideWhoIsAsked) {
    struct Case {
        const char* version;
        bool answered;
    };
    const std::vector<Case> cases = {
        {"SSH-1.5-x", true}, {"SSH-1.99-x", true}, {"SSH-2.0-x", false}, {"SSH-1.5-", true},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> addresses = loopback_addresses(1, 30);
        LoopbackServers servers(addresses, [&](int fd, size_t, unsigned) {
            write_all(fd, std::string(c.version) + "\r\n");
            read_peer_line(fd);
            write_all(fd, key_packet(server_key(), host_key()));
            ::sleep(30);
        });
        RunResult r = hostprobe({"-v", "-t", "rsa1", "-p", std::to_string(servers.port()), addresses[0]});
        EXPECT_EQ(r.status, c.answered ? 0 : 2) << r.err;
        EXPECT_EQ(r.out.empty(), !c.answered) << c.version << "\n" << r.err;
        if (!c.answered) {
            EXPECT_NE(r.err.find(addresses[0] + " doesn't support ssh1"), std::string::npos) << r.err;
        }
    }
}

// Under -H each name of the list gets a line of its own, hashed in the form
// that clients look up ("[name]:port" off port 22) under a fresh salt.
TEST(HostprobeProto1, HashedNamesOnePerNameVerifyWithTheirSalt) {
    const std::vector<std::string> addresses = loopback_addresses(1, 40);
    LoopbackServers servers(addresses, good_server());
    const std::string port = std::to_string(servers.port());
    std::vector<std::string> seen;
    for (int run = 0; run < 2; ++run) {
        RunResult r = hostprobe({"-H", "-t", "rsa1", "-p", port, addresses[0] + " host.example,  " + addresses[0]});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 2u) << r.out;
        const std::string suffix = " " + rsa1_text(host_key());
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_GT(lines[i].size(), suffix.size());
            ASSERT_EQ(lines[i].substr(lines[i].size() - suffix.size()), suffix);
            const std::string hashed = lines[i].substr(0, lines[i].size() - suffix.size());
            const std::string name = i == 0 ? "host.example" : addresses[0];
            EXPECT_TRUE(python_verifies_hashed_name("[" + name + "]:" + port, hashed)) << hashed;
            seen.push_back(hashed);
        }
    }
    EXPECT_NE(seen[0], seen[2]);
}

TEST(HostprobeProto1, SilentAddressGivesWayToTheNextOne) {
    const std::vector<std::string> addresses = loopback_addresses(3, 50);
    LoopbackServers servers(addresses, [&](int fd, size_t index, unsigned) {
        if (index == 2) good_server()(fd, index, 0);
        ::sleep(30);
    });
    const std::string port = std::to_string(servers.port());
    // The first address says nothing; after the time-out the second one of
    // the list is asked, under the same name.
    RunResult r = hostprobe({"-t", "rsa1", "-T", "1", "-p", port, addresses[0] + "," + addresses[2] + " host"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, names_at_port("host", servers.port()) + " " + rsa1_text(host_key()) + "\n");
    // Both silent: the host is dropped without output or message, and with
    // no key at all the status says so.
    r = hostprobe({"-t", "rsa1", "-T", "1", "-p", port, addresses[0] + "," + addresses[1]});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(HostprobeProto1, UnresolvableAndRefusedAddressesAreSkipped) {
    const std::vector<std::string> addresses = loopback_addresses(1, 60);
    LoopbackServers servers(addresses, good_server());
    const std::string port = std::to_string(servers.port());
    // 127.0.60.99 listens on nothing: refused, silently; the unresolvable
    // name is an error line; both only cost their own address.
    RunResult r = hostprobe({"-t", "rsa1", "-p", port, "no-such-host.invalid,127.0.60.99," + addresses[0] + " h",
                             "127.0.60.99", "no-such-host.invalid"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, names_at_port("h", servers.port()) + " " + rsa1_text(host_key()) + "\n");
    EXPECT_NE(r.err.find("getaddrinfo no-such-host.invalid: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("127.0.60.99"), std::string::npos) << r.err;
}

// 0 when at least one key was printed, 2 when the scan collected none at all.
TEST(HostprobeProto1, StatusSaysWhetherAnyKeyWasCollected) {
    const std::vector<std::string> addresses = loopback_addresses(1, 65);
    LoopbackServers servers(addresses, good_server());
    const std::string port = std::to_string(servers.port());
    struct Case {
        std::vector<std::string> hosts;
        int status;
    };
    const std::vector<Case> cases = {
        {{"127.0.65.99"}, 2},                             // refused
        {{"no-such-host.invalid"}, 2},                    // unresolvable
        {{"-f", "/nonexistent/hosts"}, 2},                // no host read
        {{"127.0.65.99", "no-such-host.invalid", addresses[0]}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-t", "rsa1", "-p", port};
        args.insert(args.end(), c.hosts.begin(), c.hosts.end());
        RunResult r = hostprobe(args);
        EXPECT_EQ(r.status, c.status) << c.hosts[0] << "\n" << r.err;
        EXPECT_EQ(r.out.empty(), c.status != 0) << c.hosts[0];
    }
}

// A range in CIDR form, as an argument or a file entry, stands for each of
// its addresses, each named by itself; ranges wider than /16 (IPv4) or /112
// (IPv6) are refused with a message.
TEST(HostprobeProto1, RangesStandForEachAddress) {
    TempDir dir;
    const std::vector<std::string> addresses = loopback_addresses(4, 77);  // 127.0.77.2 to .5
    LoopbackServers servers(addresses, good_server());
    const std::string port = std::to_string(servers.port());
    write_file(dir.file("hosts"), "127.0.77.4/31\n");
    RunResult r = hostprobe({"-t", "rsa1", "-p", port, "127.0.77.0/30", "-f", dir.file("hosts")});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (const std::string& a : addresses) expected += names_at_port(a, servers.port()) + " " + rsa1_text(host_key()) + "\n";
    EXPECT_EQ(sorted_lines(r.out), sorted_lines(expected)) << r.err;

    r = hostprobe({"-j", "-t", "rsa1", "-p", port, "127.0.0.0/15", "::/111", "127.0.77.2/32 named"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("127.0.0.0/15: ranges wider than /16 (IPv4) or /112 (IPv6) are refused"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("::/111: ranges wider"), std::string::npos) << r.err;
    const std::vector<std::string> records = lines_of(r.out);
    ASSERT_EQ(records.size(), 3u) << r.out;
    EXPECT_NE(r.out.find("{\"host\":\"127.0.0.0/15\",\"names\":[\"127.0.0.0/15\"],\"port\":" + port +
                         ",\"error\":\"unresolvable\""),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"host\":\"127.0.77.2\",\"names\":[\"named\"],\"address\":\"127.0.77.2\""),
              std::string::npos) << r.out;
}

TEST(HostprobeProto1, AddressFamilyOptions) {
    const std::vector<std::string> addresses = loopback_addresses(1, 70);
    LoopbackServers servers(addresses, good_server());
    const std::string port = std::to_string(servers.port());
    RunResult r = hostprobe({"-4", "-t", "rsa1", "-p", port, addresses[0]});
    EXPECT_EQ(r.out, names_at_port(addresses[0], servers.port()) + " " + rsa1_text(host_key()) + "\n") << r.err;
    // -6 after -4 wins: an IPv4 address does not resolve for IPv6.
    r = hostprobe({"-4", "-6", "-t", "rsa1", "-p", port, addresses[0]});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("getaddrinfo " + addresses[0] + ": "), std::string::npos) << r.err;
    r = hostprobe({"-4", "-t", "rsa1", "-p", port, "::1"});
    EXPECT_NE(r.err.find("getaddrinfo ::1: "), std::string::npos) << r.err;
}

TEST(HostprobeProto1, AddressFamilySixReachesIpv6Servers) {
    try {
        LoopbackServers servers({"::1"}, good_server());
        RunResult r = hostprobe({"-6", "-t", "rsa1", "-p", std::to_string(servers.port()), "::1"});
        EXPECT_EQ(r.out, names_at_port("::1", servers.port()) + " " + rsa1_text(host_key()) + "\n") << r.err;
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
}

TEST(HostprobeProto1, HundredsOfHostsFromAFile) {
    TempDir dir;
    const std::vector<std::string> addresses = loopback_addresses(300, 100);
    LoopbackServers servers(addresses, good_server());
    std::string list;
    std::string expected;
    for (size_t i = 0; i < addresses.size(); ++i) {
        list += "  " + addresses[i] + " host" + std::to_string(i) + "\n";
        expected += names_at_port("host" + std::to_string(i), servers.port()) + " " + rsa1_text(host_key()) + "\n";
    }
    write_file(dir.file("hosts"), list);
    // A time-out that a heavily loaded machine's 300 servers stay within:
    // this is about many hosts, not about slow ones.
    RunResult r =
        hostprobe({"-t", "rsa1", "-T", "30", "-p", std::to_string(servers.port()), "-f", dir.file("hosts")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sorted_lines(r.out), sorted_lines(expected));
}

// A protocol-1 server in one process that answers nobody until `barrier`
// connections are open at once, then answers every connection (and every
// later one at once) with its version line and key packet. It records the
// most connections that were accepted and not yet answered at one time,
// which never exceeds what the client has open.
class BarrierServer {
public:
    BarrierServer(const std::string& address, size_t barrier, const std::string& peak_file) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &sin.sin_addr);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || ::listen(listener_, 4096) != 0)
            throw std::runtime_error("bind " + address);
        socklen_t len = sizeof sin;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sin), &len);
        port_ = ntohs(sin.sin_port);
        child_ = ::fork();
        if (child_ == 0) serve(barrier, peak_file);
        ::close(listener_);
    }
    ~BarrierServer() {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    int port() const { return port_; }

private:
    [[noreturn]] void serve(size_t barrier, const std::string& peak_file) {
        const std::string reply = "SSH-1.5-barrier\r\n" + key_packet(server_key(), host_key());
        std::vector<int> waiting;
        size_t peak = 0;
        bool released = false;
        for (;;) {
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0) continue;
            waiting.push_back(c);
            if (waiting.size() > peak) {
                peak = waiting.size();
                write_file(peak_file, std::to_string(peak));
            }
            if (!released && waiting.size() < barrier) continue;
            released = true;
            // Answered, the connection is the client's to close; the
            // descriptor is dropped once the reply is out.
            for (int w : waiting) {
                write_all(w, reply);
                ::shutdown(w, SHUT_WR);
                ::close(w);
            }
            waiting.clear();
        }
    }

    int listener_ = -1;
    int port_ = 0;
    pid_t child_ = -1;
};

// Connections at once are bounded by the descriptor limit alone, far past
// what a select loop can watch, or by -n; every target of the list is tried.
TEST(HostprobeProto1, ConnectionsAtOnceReachTheDescriptorLimitOrMinusN) {
    constexpr size_t MANY = 1200;
    if (fdlim_get(true) < static_cast<long>(MANY + 100)) GTEST_SKIP() << "descriptor limit too low";
    (void)fdlim_set(fdlim_get(true));
    TempDir dir;
    const std::string address = loopback_addresses(1, 75)[0];
    struct Case {
        size_t targets;
        size_t barrier;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {MANY, MANY - 100, {}},
        {200, 40, {"-n", "40"}},
    };
    for (const Case& c : cases) {
        BarrierServer server(address, c.barrier, dir.file("peak"));
        std::string list, expected;
        for (size_t i = 0; i < c.targets; ++i) {
            list += address + " t" + std::to_string(i) + "\n";
            expected += names_at_port("t" + std::to_string(i), server.port()) + " " + rsa1_text(host_key()) + "\n";
        }
        write_file(dir.file("hosts"), list);
        std::vector<std::string> args = {"-t", "rsa1", "-T", "30", "-p", std::to_string(server.port()), "-f",
                                         dir.file("hosts")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = hostprobe(args);
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
        EXPECT_EQ(sorted_lines(r.out), sorted_lines(expected));
        const size_t peak = std::stoul(read_file(dir.file("peak")));
        EXPECT_GE(peak, c.barrier);
        if (!c.options.empty()) {
            EXPECT_LE(peak, 40u);
        }
    }
}

// -R spaces the starts: 50 hosts at 100 a second cannot all have started
// in less than 49 intervals, however fast the servers answer.
TEST(HostprobeProto1, RateLimitSpacesTheStarts) {
    TempDir dir;
    const std::string address = loopback_addresses(1, 76)[0];
    BarrierServer server(address, 1, dir.file("peak"));
    std::vector<std::string> args = {"-t", "rsa1", "-R", "100", "-p", std::to_string(server.port())};
    for (int i = 0; i < 50; ++i) args.push_back(address + " t" + std::to_string(i));
    const auto start = std::chrono::steady_clock::now();
    RunResult r = hostprobe(args);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 50u);
    EXPECT_GE(elapsed, std::chrono::milliseconds(490));
}

TEST(HostprobeProto1, TooFewDescriptorsEndTheProgram) {
    RunResult r = run_program({"prlimit", "--nofile=10:10", program_path("hostprobe"), "127.0.0.1"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "hostprobe: not enough file descriptors\n");
}

}  // namespace
