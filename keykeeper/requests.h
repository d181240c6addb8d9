// The agent's request handling: what each framed request does, and the
// expiry of held identities that drives the loop's time-out.
#pragma once

#include "sockettable.h"

// Seconds every added identity lives when its request sets no lifetime;
// 0 = until removed.
extern unsigned default_lifetime;

void idtable_init();
// Executes one request whose body (after its type byte) is in the entry's
// request buffer and appends exactly one reply to its output.
void dispatch_request(AgentSocket& entry, int type);
// Drops expired identities; returns the seconds until the next expiry, or 0
// when none is pending.
unsigned expire_identities();
