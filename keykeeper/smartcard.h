// Keys of PKCS#11 tokens: adding every key of a provider and removing them
// again by their provider. Each appends exactly one reply to the entry's
// output.
#pragma once

#include "sockettable.h"

void process_add_smartcard_key(AgentSocket& entry);
void process_remove_smartcard_key(AgentSocket& entry);
