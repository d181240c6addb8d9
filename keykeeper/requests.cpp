#include "requests.h"

#include <optional>

#include <openssl/crypto.h>

#include "agentrsa1.h"
#include "agentproto.h"
#include "handlers.h"
#include "identities.h"
#include "keys.h"
#include "logging.h"

namespace {

bool agent_locked = false;
std::optional<SecureBytes> lock_password;

// What a locked agent answers to a list request: a list without entries.
void reply_empty_list(AgentSocket& entry, int type) {
    Reply reply(entry);
    WireBuffer& body = reply.body();
    buffer_put_char(body, type == SSH_AGENTC_RSA1_LIST ? SSH_AGENT_RSA1_LIST_ANSWER
                                                       : SSH_AGENT_IDENTITIES_ANSWER);
    buffer_put_int(body, 0);
}

bool same_password(const SecureBytes& a, const SecureBytes& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void process_list_identities(AgentSocket& entry, int version) {
    const IdentityTable& table = table_for_version(version);
    Reply reply(entry);
    WireBuffer& body = reply.body();
    buffer_put_char(body, version == 1 ? SSH_AGENT_RSA1_LIST_ANSWER : SSH_AGENT_IDENTITIES_ANSWER);
    buffer_put_int(body, static_cast<uint32_t>(table.nentries()));
    for (const AgentIdentity& id : table.identities) {
        const Key* key = id.key.get();
        if (key->type == KEY_RSA1) {
            agent_put_rsa1_public(body, *key);
        } else {
            buffer_put_string(body, id.blob.data(), static_cast<uint32_t>(id.blob.size()));
        }
        buffer_put_cstring(body, id.comment.c_str());
    }
}

void process_remove_identity(AgentSocket& entry, int version) {
    const AgentIdentity* id = nullptr;
    if (version == 1) {
        uint32_t announced;
        KeyPtr key = agent_get_rsa1_public(entry.request, &announced);
        agent_check_rsa1_size(*key, announced);
        id = find_identity(key.get(), 1);
    } else {
        uint32_t len;
        const uint8_t* blob = buffer_get_string_ptr(entry.request, &len);
        id = find_identity_by_blob(blob, len);
    }
    if (id) remove_identity(id, version);
    send_status(entry, id != nullptr);
}

void process_remove_all(AgentSocket& entry, int version) {
    table_for_version(version).identities.clear();
    send_status(entry, true);
}

void process_lock_request(AgentSocket& entry, bool lock) {
    SecureBytes password = buffer_get_string(entry.request);
    bool success = false;
    if (!lock && agent_locked && same_password(password, *lock_password)) {
        agent_locked = false;
        lock_password.reset();  // wiped by its allocator
        success = true;
    } else if (lock && !agent_locked) {
        agent_locked = true;
        lock_password = std::move(password);
        success = true;
    }
    send_status(entry, success);
}

void dispatch_request(AgentSocket& entry, int type) {
    if (agent_locked && type != SSH_AGENTC_UNLOCK) {
        if (type == SSH_AGENTC_RSA1_LIST || type == SSH_AGENTC_REQUEST_IDENTITIES)
            reply_empty_list(entry, type);
        else
            send_status(entry, false);
        return;
    }
    debug1("type %d", type);
    switch (type) {
    case SSH_AGENTC_RSA1_LIST: process_list_identities(entry, 1); break;
    case SSH_AGENTC_RSA1_CHALLENGE: process_authentication_challenge1(entry); break;
    case SSH_AGENTC_RSA1_ADD:
    case SSH_AGENTC_RSA1_ADD_CONSTRAINED: process_add_identity(entry, 1); break;
    case SSH_AGENTC_RSA1_REMOVE: process_remove_identity(entry, 1); break;
    case SSH_AGENTC_RSA1_REMOVE_ALL: process_remove_all(entry, 1); break;
    case SSH_AGENTC_REQUEST_IDENTITIES: process_list_identities(entry, 2); break;
    case SSH_AGENTC_SIGN_REQUEST: process_sign_data(entry); break;
    case SSH_AGENTC_ADD_IDENTITY:
    case SSH_AGENTC_ADD_ID_CONSTRAINED: process_add_identity(entry, 2); break;
    case SSH_AGENTC_REMOVE_IDENTITY: process_remove_identity(entry, 2); break;
    case SSH_AGENTC_REMOVE_ALL_IDENTITIES: process_remove_all(entry, 2); break;
    // Keys on PKCS#11 tokens are not served by this agent.
    case SSH_AGENTC_ADD_SMARTCARD_KEY:
    case SSH_AGENTC_ADD_SMARTCARD_KEY_CONSTRAINED:
    case SSH_AGENTC_REMOVE_SMARTCARD_KEY: send_status(entry, false); break;
    case SSH_AGENTC_LOCK: process_lock_request(entry, true); break;
    case SSH_AGENTC_UNLOCK: process_lock_request(entry, false); break;
    default:
        error("Unknown message %d", type);
        send_status(entry, false);
    }
}
