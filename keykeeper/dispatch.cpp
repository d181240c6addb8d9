/*
 * Routes a request by its message number, with the lock as a gate in front. An extension request
 * is answered ahead of the gate; while the agent is locked, the two list requests get an empty
 * list and everything else but unlock gets failure. What passes the gate goes to a handler chosen
 * by the switch, which then owes the reply. The lock flag, the password and the unlock delay
 * change only through process_lock_request, and the gate reads the flag afresh for each request.
 */
#include "dispatch.h"

#include <atomic>
#include <optional>
#include <string>

#include <openssl/crypto.h>

#include "addidentity.h"
#include "agentproto.h"
#include "identities.h"
#include "identityrequests.h"
#include "keys.h"
#include "logging.h"
#include "requestframes.h"
#include "signing.h"
#include "smartcard.h"
#include "throttle.h"

namespace {

std::atomic<bool> agent_locked = false;
// Holds a value between requests exactly while agent_locked is true; process_lock_request relies
// on that when it dereferences it without a check.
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
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both;
    // its running time does not depend on where they differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

FailureThrottle unlock_throttle;

// Whether the unlock password may be tried now: not while the delay after a
// failure runs.
bool unlock_allowed() {
    const long wait = unlock_throttle.wait_ms();
    if (wait > 0) debug1("process_lock_request: unlock refused for another %ld ms", wait);
    return wait == 0;
}

void unlock_failed() {
    const long delay = unlock_throttle.failed();
    error("process_lock_request: failed unlock attempt %u; next attempt in %ld ms",
          unlock_throttle.failures(), delay);
}

void process_lock_request(AgentSocket& entry, bool lock) {
    SecureBytes password = buffer_get_string(entry.request);
    bool success = false;
    // The order matters: the throttle is asked only for an unlock of a locked agent, and while its
    // delay runs the password is not compared, so such an attempt fails without counting as
    // another failure.
    if (!lock && agent_locked && unlock_allowed()) {
        if (same_password(password, *lock_password)) {
            agent_locked = false;
            lock_password.reset();  // wiped by its allocator
            unlock_throttle.succeeded();
            success = true;
        } else {
            unlock_failed();
        }
    } else if (lock && !agent_locked) {
        agent_locked = true;
        lock_password = std::move(password);
        success = true;
    }
    send_status(entry, success);
}

// The extensions: only the lock state, answered whether locked or not.
void process_extension(AgentSocket& entry) {
    const std::string name = buffer_get_text(entry.request);
    if (name != AGENT_EXT_LOCK_STATE) {
        send_status(entry, false);
        return;
    }
    Reply reply(entry);
    buffer_put_char(reply.body(), SSH_AGENT_SUCCESS);
    buffer_put_char(reply.body(), agent_locked ? 1 : 0);
}

}  // namespace

bool agent_is_locked() { return agent_locked; }

void dispatch_request(AgentSocket& entry, int type) {
    if (type == SSH_AGENTC_EXTENSION) {
        process_extension(entry);
        return;
    }
    // A second lock request ends here with failure, so the password set first stays in force;
    // unlock has to pass, or a locked agent could not be opened again.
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
    // The plain and constrained numbers share a handler, since constraints are whatever bytes
    // remain after the comment; a plain add simply has none left to read.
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
    case SSH_AGENTC_ADD_SMARTCARD_KEY:
    case SSH_AGENTC_ADD_SMARTCARD_KEY_CONSTRAINED: process_add_smartcard_key(entry); break;
    case SSH_AGENTC_REMOVE_SMARTCARD_KEY: process_remove_smartcard_key(entry); break;
    case SSH_AGENTC_LOCK: process_lock_request(entry, true); break;
    case SSH_AGENTC_UNLOCK: process_lock_request(entry, false); break;
    default:
        error("Unknown message %d", type);
        send_status(entry, false);
    }
}
