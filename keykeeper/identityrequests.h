// The requests that read or change the identity tables without using a
// private key. Each appends exactly one reply to the entry's output.
#pragma once

#include "sockettable.h"

// The identities of table `version` (1 or 2) with their comments.
void process_list_identities(AgentSocket& entry, int version);
// Removes the identity the request names; failure when none matches.
void process_remove_identity(AgentSocket& entry, int version);
void process_remove_all(AgentSocket& entry, int version);
