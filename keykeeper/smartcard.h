// Keys of PKCS#11 tokens: adding every key of a provider and removing them
// again by their provider. Each handler appends exactly one reply to the
// entry's output, once the helper has answered (deferred.h).
#pragma once

#include <string>
#include <vector>

#include "sockettable.h"

void process_add_smartcard_key(AgentSocket& entry);
void process_remove_smartcard_key(AgentSocket& entry);
// Has the helper unload providers whose last key left the agent by expiry,
// as removal does, so that they can be added again.
void unload_providers(const std::vector<std::string>& providers);
