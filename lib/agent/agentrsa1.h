// The protocol-1 RSA public key as agent messages carry it, in requests and
// in list answers alike: a u32 key size in bits, then e and n as protocol-1
// multiple-precision integers.
#pragma once

#include <cstdint>

#include "keys.h"
#include "wirebuffer.h"

void agent_put_rsa1_public(WireBuffer& b, const Key& key);
// A new KEY_RSA1 public key; short or bad fields are fatal. The size the
// message announced goes to `announced` unless that is null.
KeyPtr agent_get_rsa1_public(WireBuffer& b, uint32_t* announced);
// Logs a warning when the announced size is not the key's own.
void agent_check_rsa1_size(const Key& key, uint32_t announced);
