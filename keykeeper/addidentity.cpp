#include "addidentity.h"

#include <openssl/rsa.h>

#include "agentkeycodec.h"
#include "constraints.h"
#include "identities.h"
#include "keycheck.h"
#include "logging.h"
#include "requestframes.h"

void process_add_identity(AgentSocket& entry, int version) {
    WireBuffer& request = entry.request;
    KeyPtr key = agent_get_private_key(request, version);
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
    if (!read_constraints(request, "process_add_identity", constraints)) {
        send_status(entry, false);
        return;
    }
    // A key already held keeps its place and takes the new comment and constraints.
    AgentIdentity* id = find_identity(key.get(), version);
    const size_t removed = id ? identity_listing_size(*id->key, id->blob.size(), id->comment.size()) : 0;
    const size_t blob_len = id ? id->blob.size() : version == 2 ? key_to_blob(key.get()).size() : 0;
    if (!identities_answer_fits(version, removed,
                                identity_listing_size(*key, blob_len, comment.size()))) {
        error("process_add_identity: too many identities");
        send_status(entry, false);
        return;
    }
    if (!id) id = &append_identity(std::move(key), version);
    id->comment = std::move(comment);
    id->expiry = constraints.expiry;
    id->needs_confirm = constraints.needs_confirm;
    send_status(entry, true);
}
