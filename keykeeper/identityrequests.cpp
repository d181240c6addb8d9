// The requests that read or change the identity tables without using a
// private key: listing, removing one identity, removing all of a version.
#include "identityrequests.h"

#include "agentproto.h"
#include "agentrsa1.h"
#include "identities.h"
#include "keys.h"
#include "requestframes.h"

void process_list_identities(AgentSocket& entry, int version) {
    const IdentityTable& table = table_for_version(version);
    Reply reply(entry);
    WireBuffer& body = reply.body();
    buffer_put_char(body, version == 1 ? SSH_AGENT_RSA1_LIST_ANSWER : SSH_AGENT_IDENTITIES_ANSWER);
    buffer_put_int(body, static_cast<uint32_t>(table.nentries()));
    for (const AgentIdentity& id : table.identities) {
        const Key* key = id.key.get();
        if (key_type_version(key->type) == 1) {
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
        id = find_identity_by_blob({blob, len});
    }
    if (id) remove_identity(id, version);
    send_status(entry, id != nullptr);
}

void process_remove_all(AgentSocket& entry, int version) {
    table_for_version(version).identities.clear();
    send_status(entry, true);
}
