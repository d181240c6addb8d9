// The requests that hand keys to the agent: private keys in their protocol-1
// or protocol-2 wire form, and PKCS#11 providers, both with the lifetime and
// confirm constraints.
#include "agentclient.h"

#include "agentkeycodec.h"
#include "agentproto.h"

namespace {

AgentConstraints constraints_of(uint32_t lifetime, int confirm) {
    AgentConstraints constraints;
    if (lifetime != 0) constraints.lifetime = lifetime;
    constraints.confirm = confirm != 0;
    return constraints;
}

}  // namespace

int agent_add_identity(AgentConnection& connection, const Key* key, const std::string& comment,
                       uint32_t lifetime, int confirm) {
    const AgentConstraints constraints = constraints_of(lifetime, confirm);
    const bool with_constraints = agent_constrained(constraints);
    WireBuffer b;
    switch (agent_key_version(key->type)) {
    case 1:
        buffer_put_char(b, with_constraints ? SSH_AGENTC_RSA1_ADD_CONSTRAINED : SSH_AGENTC_RSA1_ADD);
        break;
    case 2:
        buffer_put_char(b, with_constraints ? SSH_AGENTC_ADD_ID_CONSTRAINED : SSH_AGENTC_ADD_IDENTITY);
        break;
    default:
        return 0;
    }
    if (!agent_put_private_key(b, *key)) return 0;
    buffer_put_string(b, comment);
    agent_put_constraints(b, constraints);
    return agent_status_request(connection, b);
}

int agent_update_provider(AgentConnection& connection, int add, std::string_view provider,
                          std::string_view pin, uint32_t lifetime, int confirm) {
    const AgentConstraints constraints = constraints_of(lifetime, confirm);
    const bool with_constraints = agent_constrained(constraints);
    WireBuffer b;
    if (!add)
        buffer_put_char(b, SSH_AGENTC_REMOVE_SMARTCARD_KEY);
    else
        buffer_put_char(b, with_constraints ? SSH_AGENTC_ADD_SMARTCARD_KEY_CONSTRAINED
                                            : SSH_AGENTC_ADD_SMARTCARD_KEY);
    buffer_put_string(b, provider);
    buffer_put_string(b, pin);
    agent_put_constraints(b, constraints);
    return agent_status_request(connection, b);
}
