#include "requests.h"

unsigned default_lifetime = 0;

void idtable_init() {}

void dispatch_request(AgentSocket& entry, int) { send_status(entry, false); }

unsigned expire_identities() { return 0; }
