// The dispatch of one request to its handler by message number, and the
// lock state that holds back every request but unlock (the lock and unlock
// requests are handled here, beside that state).
#pragma once

#include "sockettable.h"

// Whether the agent is locked; read by signing threads too.
bool agent_is_locked();

// Executes one request whose body (after its type byte) is in the entry's
// request buffer and appends exactly one reply to its output.
void dispatch_request(AgentSocket& entry, int type);
