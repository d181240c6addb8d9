// The client side of the agent protocol: the connection to the agent named
// by SSH_AUTH_SOCK, the framed request/reply exchange, and one call per
// request (identity lists, signatures, protocol-1 challenges, adding and
// removing keys and providers, locking). Message numbers and layouts are in
// agentproto.h.
//
// Status results are 1 for success and 0 for failure unless said otherwise.
// A missing agent is reported only by agent_open's result; transport errors
// are logged and reported as failure; replies that break the protocol are
// fatal.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <openssl/bn.h>

#include "keys.h"
#include "unique_fd.h"
#include "wirebuffer.h"

struct AgentConnection {
    UniqueFd fd;            // the connected socket
    WireBuffer identities;  // the last identity-list answer, consumed as identities are taken
    int remaining = 0;      // identities of that answer not yet taken
};

using AgentConnectionPtr = std::unique_ptr<AgentConnection>;

// A close-on-exec socket connected to SSH_AUTH_SOCK, or -1 (also when the
// variable is unset). A successful connect marks the agent as present.
int agent_connect_socket();
int agent_is_present();
// A new connection, or null when agent_connect_socket fails. Releasing it
// wipes the buffer and closes the socket.
AgentConnectionPtr agent_open();

// Sends `request` framed and reads one framed reply into `reply`; both may be
// the same buffer. 1 when the whole reply arrived, 0 after an error line.
int agent_exchange(AgentConnection& connection, WireBuffer& request, WireBuffer& reply);
// 1 for success, 0 for the failure numbers; anything else is fatal.
int agent_decode_status(int type);
// Sends a request whose answer is a one-byte status and decodes it.
int agent_status_request(AgentConnection& connection, WireBuffer& request);

// Asks for the identities of protocol `version` (1 or 2) and returns how many
// the agent holds; 0 on failure.
int agent_count_identities(AgentConnection& connection, int version);
// The next identity of the last list answer and its comment, or null when
// none is left or its key did not parse.
KeyPtr agent_next_identity(AgentConnection& connection, std::string* comment, int version);
KeyPtr agent_first_identity(AgentConnection& connection, std::string* comment, int version);

constexpr size_t AGENT_SESSION_ID_LEN = 16;
constexpr size_t AGENT_RESPONSE_LEN = 16;
// The agent's answer to a protocol-1 challenge for a KEY_RSA1 key.
int agent_rsa1_challenge(AgentConnection& connection, const Key* key, const BIGNUM* challenge,
                         const uint8_t session_id[AGENT_SESSION_ID_LEN], uint32_t response_type,
                         uint8_t response[AGENT_RESPONSE_LEN]);
// A signature blob over `data` made by the agent: 0 on success, -1 on failure.
int agent_sign(AgentConnection& connection, const Key* key, Bytes* signature,
               std::span<const uint8_t> data);

// Hands a private key to the agent. `lifetime` 0 means no lifetime constraint.
int agent_add_identity(AgentConnection& connection, const Key* key, const std::string& comment,
                       uint32_t lifetime, int confirm);
int agent_remove_identity(AgentConnection& connection, const Key* key);
// Adds (add != 0) or removes the keys of a PKCS#11 provider.
int agent_update_provider(AgentConnection& connection, int add, std::string_view provider,
                          std::string_view pin, uint32_t lifetime, int confirm);
int agent_remove_all(AgentConnection& connection, int version);
int agent_lock(AgentConnection& connection, int lock, std::string_view password);
// 1 when the agent says that it is locked; 0 when it is not, or when it
// cannot say (another agent, which does not know the question).
int agent_reports_locked(AgentConnection& connection);
