// The dispatch of one framed request to its handler, and the lock state
// that holds back every request but unlock.
#pragma once

#include "sockettable.h"

// Executes one request whose body (after its type byte) is in the entry's
// request buffer and appends exactly one reply to its output.
void dispatch_request(AgentSocket& entry, int type);
