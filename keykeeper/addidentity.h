// Adding identities: the key with its private parts, its comment, and the
// lifetime and confirm constraints that may follow. Appends exactly one
// reply to the entry's output.
#pragma once

#include "sockettable.h"

void process_add_identity(AgentSocket& entry, int version);
