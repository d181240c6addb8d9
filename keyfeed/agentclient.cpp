#include "agentclient.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>

#include "agentrsa1.h"
#include "agentproto.h"
#include "framing.h"
#include "peerflags.h"
#include "logging.h"
#include "utilities.h"

namespace {

// Set by the first successful connect of the process.
bool agent_present = false;

bool is_failure(int type) {
    return type == SSH_AGENT_FAILURE || type == SSH_AGENT_FAILURE_ALT ||
           type == SSH_AGENT_FAILURE_VENDOR;
}

KeyPtr read_rsa1_identity(WireBuffer& b) {
    uint32_t announced;
    KeyPtr key = agent_get_rsa1_public(b, &announced);
    agent_check_rsa1_size(*key, announced);
    return key;
}

KeyPtr read_ssh2_identity(WireBuffer& b) {
    uint32_t len;
    const uint8_t* blob = buffer_get_string_ptr(b, &len);
    KeyPtr key = key_from_blob(blob, len);
    // An algorithm this build does not know is as unreadable as a broken blob.
    if (key && !key_type_known(key->type)) return nullptr;
    return key;
}

}  // namespace

int agent_connect_socket() {
    const char* path = std::getenv("SSH_AUTH_SOCK");
    if (!path) return -1;
    // A name the address cannot hold would be cut, and the cut name may be
    // another program's socket.
    sockaddr_un addr {};
    const size_t len = std::strlen(path);
    if (len >= sizeof addr.sun_path) {
        error("SSH_AUTH_SOCK is %zu bytes long, a socket address holds at most %zu: %.200s", len,
              sizeof addr.sun_path - 1, path);
        return -1;
    }
    UniqueFd sock(socket(AF_UNIX, SOCK_STREAM, 0));
    if (!sock) return -1;
    if (fcntl(sock.get(), F_SETFD, FD_CLOEXEC) == -1) return -1;
    addr.sun_family = AF_UNIX;
    copy_bounded(addr.sun_path, path, sizeof addr.sun_path);
    if (connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == -1)
        return -1;
    agent_present = true;
    return sock.release();
}

int agent_is_present() {
    if (agent_present) return 1;
    UniqueFd sock(agent_connect_socket());
    return sock ? 1 : 0;
}

AgentConnectionPtr agent_open() {
    UniqueFd sock(agent_connect_socket());
    if (!sock) return nullptr;
    auto connection = std::make_unique<AgentConnection>();
    connection->fd = std::move(sock);
    return connection;
}

int agent_exchange(AgentConnection& connection, WireBuffer& request, WireBuffer& reply) {
    const int fd = connection.fd.get();
    if (!frame_send(fd, buffer_span(request))) {
        error("Error writing to authentication socket.");
        return 0;
    }
    const ReceivedFrame received = frame_receive(fd, reply, AGENT_MAX_MESSAGE);
    switch (received.status) {
    case FrameReceive::complete:
        return 1;
    case FrameReceive::no_length:
        error("Error reading response length from authentication socket.");
        return 0;
    case FrameReceive::too_long:
        fatal("Authentication response too long: %u", received.length);
    case FrameReceive::short_body:
        break;
    }
    error("Error reading response from authentication socket.");
    return 0;
}

int agent_decode_status(int type) {
    if (is_failure(type)) {
        log_info("agent refused the request");
        return 0;
    }
    if (type == SSH_AGENT_SUCCESS) return 1;
    fatal("Bad response from authentication agent: %d", type);
}

int agent_status_request(AgentConnection& connection, WireBuffer& request) {
    if (!agent_exchange(connection, request, request)) return 0;
    return agent_decode_status(buffer_get_char(request));
}

int agent_count_identities(AgentConnection& connection, int version) {
    connection.remaining = 0;
    int request_type;
    if (version == 1)
        request_type = SSH_AGENTC_RSA1_LIST;
    else if (version == 2)
        request_type = SSH_AGENTC_REQUEST_IDENTITIES;
    else
        return 0;
    WireBuffer request;
    buffer_put_char(request, request_type);
    if (!agent_exchange(connection, request, connection.identities)) return 0;
    const int type = buffer_get_char(connection.identities);
    if (is_failure(type)) return 0;
    if (type != request_type + 1) fatal("Bad authentication reply message type: %d", type);
    const uint32_t count = buffer_get_int(connection.identities);
    if (count > 1024) fatal("Too many identities in authentication reply: %d", static_cast<int>(count));
    connection.remaining = static_cast<int>(count);
    return connection.remaining;
}

KeyPtr agent_next_identity(AgentConnection& connection, std::string* comment, int version) {
    if (connection.remaining <= 0) return nullptr;
    if (version != 1 && version != 2) return nullptr;
    WireBuffer& b = connection.identities;
    KeyPtr key = version == 1 ? read_rsa1_identity(b) : read_ssh2_identity(b);
    std::string text = buffer_get_text(b);
    if (comment) *comment = std::move(text);
    connection.remaining--;
    return key;
}

KeyPtr agent_first_identity(AgentConnection& connection, std::string* comment, int version) {
    if (agent_count_identities(connection, version) > 0)
        return agent_next_identity(connection, comment, version);
    return nullptr;
}

int agent_rsa1_challenge(AgentConnection& connection, const Key* key, const BIGNUM* challenge,
                         const uint8_t session_id[AGENT_SESSION_ID_LEN], uint32_t response_type,
                         uint8_t response[AGENT_RESPONSE_LEN]) {
    if (key_type_version(key->type) != 1) return 0;
    if (response_type == 0) {
        log_info("Compatibility with ssh protocol version 1.0 no longer supported.");
        return 0;
    }
    WireBuffer b;
    buffer_put_char(b, SSH_AGENTC_RSA1_CHALLENGE);
    agent_put_rsa1_public(b, *key);
    buffer_put_bignum(b, challenge);
    buffer_append(b, session_id, AGENT_SESSION_ID_LEN);
    buffer_put_int(b, response_type);
    if (!agent_exchange(connection, b, b)) return 0;
    const int type = buffer_get_char(b);
    if (is_failure(type)) {
        log_info("Agent admitted failure to authenticate using the key.");
        return 0;
    }
    if (type != SSH_AGENT_RSA1_RESPONSE) fatal("Bad authentication response: %d", type);
    for (size_t i = 0; i < AGENT_RESPONSE_LEN; i++)
        response[i] = static_cast<uint8_t>(buffer_get_char(b));
    return 1;
}

int agent_sign(AgentConnection& connection, const Key* key, Bytes* signature,
               std::span<const uint8_t> data) {
    const Bytes blob = key_to_blob(key);
    if (blob.empty()) return -1;
    WireBuffer b;
    buffer_put_char(b, SSH_AGENTC_SIGN_REQUEST);
    buffer_put_string(b, blob);
    buffer_put_string(b, data);
    buffer_put_int(b, datafellows & SSH_AGENT_OLD_SIGNATURE);
    if (!agent_exchange(connection, b, b)) return -1;
    const int type = buffer_get_char(b);
    if (is_failure(type)) {
        log_info("Agent admitted failure to sign using the key.");
        return -1;
    }
    if (type != SSH_AGENT_SIGN_RESPONSE) fatal("Bad authentication response: %d", type);
    uint32_t len;
    const uint8_t* sig = buffer_get_string_ptr(b, &len);
    signature->assign(sig, sig + len);
    return 0;
}

int agent_remove_all(AgentConnection& connection, int version) {
    WireBuffer b;
    buffer_put_char(b, version == 1 ? SSH_AGENTC_RSA1_REMOVE_ALL : SSH_AGENTC_REMOVE_ALL_IDENTITIES);
    return agent_status_request(connection, b);
}

int agent_lock(AgentConnection& connection, int lock, std::string_view password) {
    WireBuffer b;
    buffer_put_char(b, lock ? SSH_AGENTC_LOCK : SSH_AGENTC_UNLOCK);
    buffer_put_string(b, password);
    return agent_status_request(connection, b);
}

int agent_remove_identity(AgentConnection& connection, const Key* key) {
    WireBuffer b;
    if (key_type_version(key->type) == 1) {
        buffer_put_char(b, SSH_AGENTC_RSA1_REMOVE);
        agent_put_rsa1_public(b, *key);
    } else {
        if (key_type_version(key_plain_type(key->type)) != 2) return 0;
        const Bytes blob = key_to_blob(key);
        if (blob.empty()) return 0;
        buffer_put_char(b, SSH_AGENTC_REMOVE_IDENTITY);
        buffer_put_string(b, blob.data(), static_cast<uint32_t>(blob.size()));
    }
    return agent_status_request(connection, b);
}

int agent_reports_locked(AgentConnection& connection) {
    WireBuffer b;
    buffer_put_char(b, SSH_AGENTC_EXTENSION);
    buffer_put_cstring(b, AGENT_EXT_LOCK_STATE);
    if (!agent_exchange(connection, b, b)) return 0;
    int type, locked;
    if (buffer_get_char_ret(b, &type) < 0 || type != SSH_AGENT_SUCCESS) return 0;
    return buffer_get_char_ret(b, &locked) == 0 && locked == 1;
}
