#include "addidentity.h"

#include <openssl/rsa.h>

#include "agentproto.h"
#include "identities.h"
#include "keycheck.h"
#include "keydecode.h"
#include "logging.h"
#include "requestframes.h"

namespace {

struct Constraints {
    uint32_t expiry = 0;
    uint32_t needs_confirm = 0;
};

// Every byte after the comment is a constraint; false for an unknown code.
bool read_constraints(WireBuffer& request, Constraints& out) {
    while (buffer_len(request) > 0) {
        const int code = buffer_get_char(request);
        switch (code) {
        case SSH_AGENT_CONSTRAIN_LIFETIME:
            out.expiry = expiry_after(buffer_get_int(request));
            break;
        case SSH_AGENT_CONSTRAIN_CONFIRM:
            out.needs_confirm = 1;
            break;
        default:
            error("process_add_identity: Unknown constraint type %d", code);
            return false;
        }
    }
    if (out.expiry == 0 && default_lifetime != 0) out.expiry = expiry_after(default_lifetime);
    return true;
}

}  // namespace

void process_add_identity(AgentSocket& entry, int version) {
    WireBuffer& request = entry.request;
    KeyPtr key = version == 1 ? read_private_key_v1(request) : read_private_key_v2(request);
    if (!key) {
        send_status(entry, false);
        return;
    }
    // A key that does not hold together would be listed as one key and sign
    // as another, or not at all; an absurd size would stall every client for
    // each signature.
    std::string fault;
    if (!key_size_supported(*key, &fault) || !key_private_consistent(*key, &fault)) {
        error("process_add_identity: refused key: %s", fault.c_str());
        send_status(entry, false);
        return;
    }
    if (key->rsa && RSA_blinding_on(key->rsa.get(), nullptr) != 1) {
        error("process_add_identity: RSA_blinding_on failed");
        send_status(entry, false);
        return;
    }
    std::string comment = buffer_get_text(request);
    Constraints constraints;
    if (!read_constraints(request, constraints)) {
        send_status(entry, false);
        return;
    }
    // A key already held keeps its place and takes the new comment and constraints.
    AgentIdentity* id = find_identity(key.get(), version);
    if (!id) id = &append_identity(std::move(key), version);
    id->comment = std::move(comment);
    id->expiry = constraints.expiry;
    id->needs_confirm = constraints.needs_confirm;
    send_status(entry, true);
}
