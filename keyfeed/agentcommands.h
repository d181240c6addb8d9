// keyfeed's operations on the agent as a whole: listing the held keys,
// removing all of them, locking and unlocking, and PKCS#11 providers. Each
// returns the exit status of the run.
#pragma once

#include "agentclient.h"
#include "settings.h"

// Fingerprints (`fingerprints` set, with the FP_DIGEST_ `digest`) or public
// keys of every held key.
int list_identities(AgentConnection& connection, bool fingerprints, int digest);
// Removes every key; the protocol-1 result counts only when the agent held
// protocol-1 keys.
int delete_all(AgentConnection& connection);
int lock_agent(AgentConnection& connection, bool lock);
// Adds or removes (settings.deleting) the keys of settings.provider. An add
// asks for the PIN, after making sure that the path exists; a removal asks
// for none.
int update_card(AgentConnection& connection, const FeedSettings& settings);
