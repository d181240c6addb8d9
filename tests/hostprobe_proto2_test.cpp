// hostprobe as a user runs it against protocol-2 servers: Dropbear (with
// -A, the standard algorithms) whose keys must come out as dropbearkey
// prints them, scripted servers that show which host key algorithm each
// connection asks for, and hostile servers among good ones, each ending
// only its own connection.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dropbearservers.h"
#include "keyfixtures.h"
#include "keyoracle.h"
#include "loopbackservers.h"
#include "testsshd.h"
#include "testsshdprocess.h"
#include "testutil.h"
#include "utilities.h"

namespace {

RunResult hostprobe(const std::vector<std::string>& args) {
    std::vector<std::string> argv{program_path("hostprobe")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines = lines_of(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string ssh_string(const std::string& s) { return be32(static_cast<uint32_t>(s.size())) + s; }

// An unencrypted packet around `payload` (type byte first).
std::string packet(const std::string& payload) {
    size_t padding = 8 - (payload.size() + 5) % 8;
    if (padding < 4) padding += 8;
    return be32(static_cast<uint32_t>(payload.size() + padding + 1)) +
           static_cast<char>(padding) + payload + std::string(padding, '\0');
}

// Reads one unencrypted packet; its payload, or "" at the end of input.
std::string read_packet(int fd) {
    std::string head(4, '\0');
    if (::read(fd, head.data(), 4) != 4) return "";
    const uint32_t length = (uint8_t(head[0]) << 24) | (uint8_t(head[1]) << 16) |
                            (uint8_t(head[2]) << 8) | uint8_t(head[3]);
    std::string body;
    char c;
    while (body.size() < length && ::read(fd, &c, 1) == 1) body.push_back(c);
    if (body.size() != length) return "";
    return body.substr(1, length - 1 - static_cast<uint8_t>(body[0]));
}

// The first name lists of a key exchange init payload: methods and host
// key algorithms.
std::vector<std::string> kexinit_lists(const std::string& payload) {
    std::vector<std::string> lists;
    size_t at = 1 + 16;  // type, cookie
    for (int i = 0; i < 2 && at + 4 <= payload.size(); ++i) {
        const uint32_t n = (uint8_t(payload[at]) << 24) | (uint8_t(payload[at + 1]) << 16) |
                           (uint8_t(payload[at + 2]) << 8) | uint8_t(payload[at + 3]);
        lists.push_back(payload.substr(at + 4, n));
        at += 4 + n;
    }
    return lists;
}

// The test SSH server with the fixed RSA, DSA, GOST and Ed25519 keys, serving every
// address on one common port from a child process until the object goes.
class TestServers {
public:
    explicit TestServers(const std::vector<std::string>& addresses, const std::string& version = "") {
        port_ = common_free_port(addresses);
        child_ = ::fork();
        if (child_ == 0) {
            const KeyPtr rsa = test_rsa_key(), dsa = test_dsa_key(), gost = test_gost_key(),
                         ed25519 = test_ed25519_key();
            TestServerSettings settings;
            settings.keys = {{KEY_RSA, rsa.get()}, {KEY_DSA, dsa.get()}, {KEY_GOST2001, gost.get()},
                             {KEY_ED25519, ed25519.get()}};
            if (!version.empty()) settings.version = version;
            TestSshServer server(std::move(settings));
            for (const std::string& a : addresses)
                if (server.listen_on(a.c_str(), port_) < 0) ::_exit(1);
            for (;;) server.run_once(1000);
        }
        // Ready once the last address accepts a connection.
        for (int tries = 0; tries < 500 && !accepts_connections(addresses.back(), port_); ++tries)
            ::usleep(10000);
    }
    ~TestServers() {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    int port() const { return port_; }

private:
    pid_t child_ = -1;
    int port_ = 0;
};

std::string oracle_line(const char* pem) { return oracle_public_line(data_path(pem)).value_or("none"); }

// Without -A only the GOST algorithms are offered, which the test server
// speaks: every key type's key comes out as an independent oracle writes it.
TEST(HostprobeProto2, KeysOfEveryTypeFromTheTestServer) {
    const std::vector<std::string> addresses = loopback_addresses(2, 96);
    TestServers servers(addresses);
    RunResult r = hostprobe({"-t", "rsa,dsa,gost2001,ed25519", "-p", std::to_string(servers.port()),
                             addresses[0], addresses[1] + " second"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (const std::string& name : {addresses[0], std::string("second")})
        for (const char* pem : {"rsa1024.pem", "dsa1024.pem", "gost2001.pem", "ed25519.pem"})
            expected += names_at_port(name, servers.port()) + " " + oracle_line(pem) + "\n";
    EXPECT_EQ(sorted_lines(r.out), sorted_lines(expected)) << r.err;
}

// With -A the newer host key types come from the test server and from
// asyncssh over the newer exchanges.
TEST(HostprobeProto2, NewerHostKeyTypesWithTheStandardAlgorithms) {
    const std::vector<std::string> addresses = loopback_addresses(1, 86);
    TestServers servers(addresses);
    RunResult r = hostprobe({"-A", "-t", "ed25519", "-p", std::to_string(servers.port()), addresses[0]});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, names_at_port(addresses[0], servers.port()) + " " + oracle_line("ed25519.pem") + "\n");

    struct Case {
        const char* scan_type;
        const char* algorithm;
    };
    const Case cases[] = {{"ed25519", "ssh-ed25519"},
                          {"ecdsa", "ecdsa-sha2-nistp256"},
                          {"ecdsa", "ecdsa-sha2-nistp384"},
                          {"ecdsa", "ecdsa-sha2-nistp521"}};
    for (const auto& c : cases) {
        // The test server with one host key of the type alone.
        TestSshdProcess own({"-a", "127.0.0.99", "-t", c.algorithm});
        ASSERT_GT(own.port(), 0);
        r = hostprobe({"-A", "-t", c.scan_type, "-p", std::to_string(own.port()), "127.0.0.99"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, names_at_port("127.0.0.99", own.port()) + " " + own.key_lines().at(0) + "\n")
            << c.algorithm << "\n" << r.err;

        AsyncsshServer peer("127.0.0.98", "curve25519-sha256", c.algorithm);
        ASSERT_GT(peer.port(), 0);
        r = hostprobe({"-A", "-t", c.scan_type, "-p", std::to_string(peer.port()), "127.0.0.98"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, names_at_port("127.0.0.98", peer.port()) + " " + peer.key_lines().at(0) + "\n")
            << c.algorithm << "\n" << r.err;
    }
}

// The lines written for a server off port 22, plain and under -H, are the
// ones clients look up: keysmith -F finds each name in its "[name]:port"
// form, and paramiko and asyncssh, connecting with the file as their only
// known hosts and refusing unknown keys, accept the server's key.
TEST(HostprobeProto2, KnownHostsLinesAreFoundByClients) {
    TempDir dir;
    const std::vector<std::string> addresses = loopback_addresses(1, 89);
    TestServers servers(addresses);
    const std::string port = std::to_string(servers.port());
    const std::string key = oracle_line("rsa1024.pem");
    for (const bool hashed : {false, true}) {
        std::vector<std::string> args = {"-A", "-p", port, addresses[0] + " " + addresses[0] + ",alias.example"};
        if (hashed) args.insert(args.begin(), "-H");
        RunResult r = hostprobe(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_of(r.out).size(), hashed ? 2u : 1u) << r.out;
        const std::string file = dir.file(hashed ? "hashed" : "plain");
        write_file(file, r.out);
        for (const std::string& name : {addresses[0], std::string("alias.example")}) {
            RunResult found = run_program({program_path("keysmith"), "-F", "[" + name + "]:" + port, "-f", file});
            EXPECT_EQ(found.status, 0) << name << "\n" << found.err;
            EXPECT_NE(found.out.find(key.substr(key.find(' '))), std::string::npos) << name << "\n" << found.out;
        }
        RunResult clients = run_python(R"(
import asyncio, sys, warnings
warnings.simplefilter("ignore")
import asyncssh, paramiko
host, port, known = sys.argv[1], int(sys.argv[2]), sys.argv[3]
client = paramiko.SSHClient()
client.load_host_keys(known)
client.set_missing_host_key_policy(paramiko.RejectPolicy())
client.connect(host, port, username="u", password="p", look_for_keys=False, allow_agent=False)
client.close()
async def connect():
    async with asyncssh.connect(host, port, known_hosts=known, username="u", password="p",
                                client_keys=None, server_host_key_algs=["ssh-rsa"]):
        pass
asyncio.run(connect())
print("accepted")
)", {addresses[0], port, file});
        EXPECT_EQ(clients.out, "accepted\n") << (hashed ? "hashed\n" : "plain\n") << clients.err;
    }
}

TEST(HostprobeProto2, HundredsOfGostHostsFromAFile) {
    TempDir dir;
    const std::vector<std::string> addresses = loopback_addresses(300, 150);
    TestServers servers(addresses);
    std::string list, expected;
    const std::string key = oracle_line("gost2001.pem");
    for (size_t i = 0; i < addresses.size(); ++i) {
        list += addresses[i] + (i % 2 ? " host" + std::to_string(i) : "") + "\n";
        expected += names_at_port(i % 2 ? "host" + std::to_string(i) : addresses[i], servers.port()) + " " + key + "\n";
    }
    write_file(dir.file("hosts"), list);
    RunResult r = hostprobe({"-t", "gost2001", "-p", std::to_string(servers.port()), "-f", dir.file("hosts")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sorted_lines(r.out), sorted_lines(expected));
}

TEST(HostprobeProto2, DropbearKeysAreTheKeysDropbearkeyPrints) {
    struct Case {
        const char* type;
        int bits;
        const char* scan_type;
    };
    const Case cases[] = {{"rsa", 1024, "rsa"}, {"dss", 1024, "dsa"}, {"ed25519", 0, "ed25519"},
                          {"ecdsa", 384, "ecdsa"}};
    for (const auto& [type, bits, scan_type] : cases) {
        TempDir dir;
        const std::vector<std::string> addresses = loopback_addresses(3, 90);
        DropbearServers servers(addresses, type, dir.path(), bits);
        RunResult r = hostprobe({"-A", "-t", scan_type, "-p", std::to_string(servers.port()),
                                 addresses[0], addresses[1], addresses[2] + " name,of,third"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(sorted_lines(r.out),
                  sorted_lines(names_at_port(addresses[0], servers.port()) + " " + servers.key_line(0) + "\n" +
                               names_at_port(addresses[1], servers.port()) + " " + servers.key_line(1) + "\n" +
                               names_at_port("name,of,third", servers.port()) + " " + servers.key_line(2) + "\n"))
            << type << "\n" << r.err;
        EXPECT_NE(r.err.find("# " + addresses[0] + " SSH-2.0-dropbear"), std::string::npos) << r.err;

        // The GOST algorithms alone find nothing in common with Dropbear;
        // that ends each connection, not the scan.
        r = hostprobe({"-t", scan_type, "-p", std::to_string(servers.port()), addresses[0], addresses[1]});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("no matching"), std::string::npos) << r.err;
    }
}

// One connection per key type, in the order dsa, rsa, gost2001 whatever
// the order of -t; each offers only its own host key algorithm.
TEST(HostprobeProto2, OneConnectionPerKeyTypeInBitOrder) {
    TempDir dir;
    const std::vector<std::string> addresses = loopback_addresses(1, 91);
    LoopbackServers servers(addresses, [&](int fd, size_t, unsigned sequence) {
        write_all(fd, "SSH-2.0-recorder\r\n");
        const std::string version = read_peer_line(fd);
        const std::vector<std::string> lists = kexinit_lists(read_packet(fd));
        std::string record = version;
        for (const std::string& list : lists) record += list + "\n";
        write_file(dir.file("conn." + std::to_string(sequence)), record);
    });
    const std::string port = std::to_string(servers.port());
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> hostkey_lists;
        bool standard;
    };
    const std::vector<Case> cases = {
        {{"-t", "gost2001,rsa,dsa"}, {"ssh-dss", "ssh-rsa", "ssh-gost2001"}, false},
        {{"-A", "-t", "ssh-rsa,ssh-gost2001"}, {"rsa-sha2-512,rsa-sha2-256,ssh-rsa", "ssh-gost2001"}, true},
        {{"-t", "rsa"}, {"ssh-rsa"}, false},
    };
    unsigned sequence = 0;
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-p", port, addresses[0]});
        RunResult r = hostprobe(args);
        EXPECT_EQ(r.status, 2) << r.err;  // the recorder gives no key
        for (const std::string& expected : c.hostkey_lists) {
            const std::vector<std::string> record = lines_of(read_file(dir.file("conn." + std::to_string(sequence++))));
            ASSERT_EQ(record.size(), 3u);
            EXPECT_EQ(record[0], "SSH-2.0-Brenvix-hostprobe\r");
            EXPECT_EQ(record[2], expected);
            EXPECT_EQ(record[1].rfind(c.standard ? "curve25519-sha256," : "diffie-hellman-ec-gost94", 0), 0u)
                << record[1];
            EXPECT_EQ(record[1].find("diffie-hellman-group14-sha256") != std::string::npos, c.standard)
                << record[1];
        }
    }
    EXPECT_FALSE(::access(dir.file("conn." + std::to_string(sequence)).c_str(), F_OK) == 0);
}

struct Hostile {
    const char* what;
    std::string reply;    // sent after the client's key exchange init; then the server waits
    bool closes;          // closes after the reply instead of waiting
    std::string message;  // on standard error; empty when not checked
};

// Every hostile server of the table is scanned in one run with a good one
// (a relay to Dropbear): the good key is printed, each hostile connection
// ends alone, and the scan ends normally.
TEST(HostprobeProto2, HostileServersEndOnlyTheirOwnConnection) {
    const std::string disconnect =
        packet(std::string(1, '\x01') + be32(2) + ssh_string("go away") + ssh_string(""));
    const std::vector<Hostile> table = {
        {"end of file", "", true, "Connection closed by"},
        {"garbage", std::string(64, '\xff'), false, ""},
        {"length below the minimum", be32(1) + std::string(60, 'x'), false, ""},
        {"disconnect message", disconnect, false, "Received disconnect from"},
        {"packet type 0", packet(std::string(1, '\0') + "zero"), false, ""},
        {"user packet for the exchange", packet(std::string(1, '\x3c') + "sixty"), false, ""},
        {"key exchange init cut short", packet(std::string(1, '\x14') + "short"), false, ""},
        {"half a packet, then silence", be32(100) + std::string(20, 'x'), false, ""},
        {"silence", "", false, ""},
    };
    TempDir dir;
    const std::vector<std::string> good_address = loopback_addresses(1, 92);
    DropbearServers dropbear(good_address, "rsa", dir.path());
    const std::vector<std::string> addresses = loopback_addresses(table.size() + 1, 93);
    LoopbackServers servers(addresses, [&](int fd, size_t index, unsigned) {
        if (index == 0) {
            relay_to(fd, good_address[0], dropbear.port());
            return;
        }
        const Hostile& h = table[index - 1];
        write_all(fd, "SSH-2.0-hostile\r\n");
        read_peer_line(fd);
        read_packet(fd);
        write_all(fd, h.reply);
        if (!h.closes) ::sleep(60);
    });
    std::vector<std::string> args = {"-A", "-T", "3", "-p", std::to_string(servers.port())};
    args.insert(args.end(), addresses.begin(), addresses.end());
    RunResult r = hostprobe(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, names_at_port(addresses[0], servers.port()) + " " + dropbear.key_line(0) + "\n") << r.err;
    for (const Hostile& h : table) {
        if (h.message.empty()) continue;
        EXPECT_NE(r.err.find(h.message), std::string::npos) << h.what << "\n" << r.err;
    }
}

// A server that floods text before its version line and one that keeps
// its exchange alive with an ignore message now and then share a scan with
// a good server: the good key is printed, the flood ends at the bound on
// text before the version line, the trickle at the bound on a connection's
// whole life (4 x -T), and the scan ends.
TEST(HostprobeProto2, FloodingAndTricklingServersEndAlone) {
    const std::vector<std::string> good_address = loopback_addresses(1, 97);
    TestServers good(good_address);
    const std::vector<std::string> addresses = loopback_addresses(3, 98);
    const std::string ignore = packet(std::string(1, '\x02') + ssh_string("still here"));
    LoopbackServers servers(addresses, [&](int fd, size_t index, unsigned) {
        if (index == 0) {
            relay_to(fd, good_address[0], good.port());
        } else if (index == 1) {
            const std::string lines = std::string(200, 'x') + "\r\n";
            while (full_write(fd, lines.data(), lines.size()) == lines.size()) {
            }
        } else {
            write_all(fd, "SSH-2.0-trickle\r\n");
            read_peer_line(fd);
            read_packet(fd);
            while (full_write(fd, ignore.data(), ignore.size()) == ignore.size()) ::usleep(200000);
        }
    });
    RunResult r = hostprobe({"-T", "2", "-p", std::to_string(servers.port()), addresses[0], addresses[1],
                             addresses[2]});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, names_at_port(addresses[0], servers.port()) + " " + oracle_line("rsa1024.pem") + "\n") << r.err;
    EXPECT_NE(r.err.find(addresses[1] + ": no version line in the first 65536 bytes"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("# " + addresses[2] + " SSH-2.0-trickle"), std::string::npos) << r.err;
}

// -j: one JSON record per key and one per target without a key, read by
// Python's json module: the key with its SHA-256 fingerprint and the
// server's version (quotes, backslashes and control bytes in it), and the
// kind of each failure.
TEST(HostprobeProto2, JsonLinesForKeysAndFailures) {
    const std::string version = std::string("SSH-2.0-q\"uo\\te\x01\x1b\t\x7f\xc3 end");
    const std::vector<std::string> good_address = loopback_addresses(1, 86);
    TestServers good(good_address, version);
    const std::vector<std::string> addresses = loopback_addresses(3, 87);
    LoopbackServers servers(addresses, [&](int fd, size_t index, unsigned) {
        if (index == 0) {
            relay_to(fd, good_address[0], good.port());
            return;
        }
        if (index == 1) write_all(fd, "SSH-1.5-old\r\n");
        ::sleep(30);  // index 2: silent
    });
    const std::string refused = "127.0.87.250";
    RunResult r = hostprobe({"-j", "-T", "1", "-p", std::to_string(servers.port()),
                             addresses[0] + " good.example, " + addresses[0], addresses[1], addresses[2],
                             refused, "no-such-host.invalid"});
    EXPECT_EQ(r.status, 0) << r.err;
    RunResult check = run_python(R"(
import base64, hashlib, json, os, sys
out, port, good, old, silent, refused, key, version = sys.argv[1:]
port = int(port)
version = os.fsencode(version).decode("latin-1")  # each byte as its code point
records = {}
for line in out.splitlines():
    r = json.loads(line)
    records[r["host"]] = r
assert len(records) == 5, records
g = records[good]
fp = "SHA256:" + base64.b64encode(hashlib.sha256(base64.b64decode(g["key"])).digest()).decode().rstrip("=")
assert g == {"host": good, "names": ["good.example", good], "address": good, "port": port,
             "type": key.split()[0], "key": key.split()[1], "fingerprint": fp,
             "version": version}, g
def failure(host, error, address, version=None):
    r = dict(records[host])
    assert r.pop("message"), r
    want = {"host": host, "names": [host], "port": port, "error": error}
    if address: want["address"] = address
    if version: want["version"] = version
    assert r == want, (r, want)
failure(old, "protocol", old, "SSH-1.5-old")
failure(silent, "timeout", silent)
failure(refused, "refused", None)
failure("no-such-host.invalid", "unresolvable", None)
print("ok")
)", {r.out, std::to_string(servers.port()), addresses[0], addresses[1], addresses[2], refused,
                                  oracle_line("rsa1024.pem"), version});
    EXPECT_EQ(check.out, "ok\n") << check.err << "\n" << r.out;
}

// The idle time-out runs while the exchange does: a server that falls
// silent after its version line gives way to the host's next address.
TEST(HostprobeProto2, SilentExchangeGivesWayToTheNextAddress) {
    TempDir dir;
    const std::vector<std::string> good_address = loopback_addresses(1, 94);
    DropbearServers dropbear(good_address, "rsa", dir.path());
    const std::vector<std::string> addresses = loopback_addresses(2, 95);
    LoopbackServers servers(addresses, [&](int fd, size_t index, unsigned) {
        if (index == 1) {
            relay_to(fd, good_address[0], dropbear.port());
            return;
        }
        write_all(fd, "SSH-2.0-silent\r\n");
        read_peer_line(fd);
        ::sleep(60);
    });
    RunResult r = hostprobe({"-A", "-T", "1", "-p", std::to_string(servers.port()),
                             addresses[0] + "," + addresses[1] + " host"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, names_at_port("host", servers.port()) + " " + dropbear.key_line(0) + "\n") << r.err;
    EXPECT_NE(r.err.find("# " + addresses[0] + " SSH-2.0-silent"), std::string::npos) << r.err;
}

}  // namespace
