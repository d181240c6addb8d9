// The requests that use a held private key: protocol-2 signatures and the
// protocol-1 RSA challenge, each after the user's confirmation when the
// identity asks for it. Each appends exactly one reply to the entry's output.
#pragma once

#include "sockettable.h"

void process_sign_data(AgentSocket& entry);
void process_authentication_challenge1(AgentSocket& entry);
