// Drives a client transport against a peer on one socket: the version
// exchange, then the transport's steps from a poll loop that also gives the
// in-process test server its turns. Every loop is bounded in rounds.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "clienttransport.h"
#include "testsshd.h"

constexpr const char* TEST_CLIENT_VERSION = "SSH-2.0-Brenvix-transporttest";

// Sends our version line and reads the peer's (without line end); none when
// the peer closed or stayed silent. `server` (may be null) gets its turns.
std::optional<std::string> exchange_versions(int fd, TestSshServer* server);

// One round: the server's turn, then the client's events.
void drive_round(ClientTransport& client, int fd, TestSshServer* server);

// Rounds until the status is no longer RUNNING or `rounds` have passed.
void drive_until_settled(ClientTransport& client, int fd, TestSshServer* server, int rounds = 3000);

// Sends one packet and waits for the next packet the peer sends back.
std::optional<TransportPacket> round_trip(ClientTransport& client, int fd, TestSshServer* server,
                                          int type, const std::string& payload);

// What a whole exchange against an outside server came to.
struct PeerExchange {
    TransportStatus status = TransportStatus::FAILED;
    std::string hostkey_algorithm;
    std::string key_line;           // "type base64" of the server's host key
    bool service_accepted = false;  // "ssh-userauth" accepted under the new keys
};

// Connects to address:port, exchanges versions, runs the exchange with
// `proposal` to the end and asks for the "ssh-userauth" service: the
// server's encrypted answer proves the keys, cipher, MAC and sequence.
PeerExchange exchange_with_peer(const std::string& address, int port, const KexProposal& proposal);
