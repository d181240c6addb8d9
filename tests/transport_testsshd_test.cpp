// The standalone test server on several loopback addresses at once: every
// address answers on the one port with the same host keys, and the
// transport names the peer by its numeric address.
#include <gtest/gtest.h>

#include "keytext.h"
#include "logcapture.h"
#include "testsshdprocess.h"
#include "transportdrive.h"

namespace {

struct Result {
    TransportStatus status;
    std::string key_line;
};

// Connects, takes the transport up to the host key and returns how it ended and the key as text.
// Failures on the way are recorded without leaving the function, so a caller still gets a result
// to compare.
Result fetch(const std::string& address, int port, const std::string& hostkey) {
    UniqueFd fd(connect_loopback(address, port));
    EXPECT_TRUE(fd.valid()) << address;
    const std::string version = exchange_versions(fd.get(), nullptr).value_or("");
    TransportSettings ts;
    ts.hostkey_algorithms = hostkey;
    // The verdict STOP ends the transport once the host key is presented, so STOPPED is the good
    // outcome here.
    ClientTransport client(fd.get(), TEST_CLIENT_VERSION, version, ts,
                           [](const Key&) { return HostKeyVerdict::STOP; });
    client.start();
    drive_until_settled(client, fd.get(), nullptr);
    // The key may be null if the exchange failed early. It is turned into text while the client
    // still exists.
    const Key* key = client.host_key();
    return {client.status(), key ? key_text(key).value_or("") : ""};
}

TEST(TestSshdProgram, EveryAddressAnswersWithTheHostKeys) {
    TestSshdProcess server({"-r", "127.0.0.2:3", "-d", "5", "-t", "gost2001,rsa"});
    ASSERT_GT(server.port(), 0);
    ASSERT_EQ(server.key_lines().size(), 2u);
    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        Result gost = fetch(address, server.port(), "ssh-gost2001");
        EXPECT_EQ(gost.status, TransportStatus::STOPPED) << address;
        EXPECT_EQ(gost.key_line, server.key_lines()[0]) << address;
    }
    Result rsa = fetch("127.0.0.3", server.port(), "ssh-rsa");
    EXPECT_EQ(rsa.key_line, server.key_lines()[1]);
}

TEST(TestSshdProgram, ScriptedMisbehaviourNamesThePeerAddress) {
    // The script makes the server answer with a disconnect in place of its reply, so the client
    // ends as FAILED before it has a verdict to give.
    TestSshdProcess server({"-a", "127.0.0.5", "-s", "reply:disconnect"});
    ASSERT_GT(server.port(), 0);
    StderrCapture capture;
    Result r = fetch("127.0.0.5", server.port(), "ssh-gost2001");
    EXPECT_EQ(r.status, TransportStatus::FAILED);
    EXPECT_NE(capture.take().find("Received disconnect from 127.0.0.5: 2: test server says goodbye"),
              std::string::npos);
}

}  // namespace
