// The agent's request handlers. Each reads its arguments from the entry's
// request buffer and appends exactly one reply to its output; fields that
// are shorter than announced are fatal, which the caller's recoverable scope
// turns into a failure reply.
#pragma once

#include "sockettable.h"

void process_list_identities(AgentSocket& entry, int version);
void process_sign_data(AgentSocket& entry);
void process_authentication_challenge1(AgentSocket& entry);
void process_add_identity(AgentSocket& entry, int version);
void process_remove_identity(AgentSocket& entry, int version);
void process_remove_all(AgentSocket& entry, int version);
void process_lock_request(AgentSocket& entry, bool lock);
