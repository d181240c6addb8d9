#include "constraints.h"

#include "agentproto.h"
#include "identities.h"
#include "logging.h"

bool read_constraints(WireBuffer& request, const char* handler, Constraints& out) {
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
            error("%s: Unknown constraint type %d", handler, code);
            return false;
        }
    }
    if (out.expiry == 0 && default_lifetime != 0) out.expiry = expiry_after(default_lifetime);
    return true;
}
