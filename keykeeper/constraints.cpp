/*
 * Turns the request's relative lifetime, or failing that the agent's default, into an absolute
 * expiry.
 */
#include "constraints.h"

#include "agentkeycodec.h"
#include "identities.h"
#include "logging.h"

bool read_constraints(WireBuffer& request, const char* handler, Constraints& out) {
    // Decoded into a local first, so a refusal leaves `out` untouched.
    AgentConstraints wire;
    int unknown_code = 0;
    if (!agent_get_constraints(request, wire, unknown_code)) {
        error("%s: Unknown constraint type %d", handler, unknown_code);
        return false;
    }
    if (wire.lifetime) out.expiry = expiry_after(*wire.lifetime);
    if (wire.confirm) out.needs_confirm = 1;
    if (out.expiry == 0 && default_lifetime != 0) out.expiry = expiry_after(default_lifetime);
    return true;
}
