// The private keys that add requests carry: the protocol-1 RSA form, and the
// protocol-2 forms of RSA, DSA, GOST R 34.10-2001 and the two certificate
// types. Fields shorter than announced are fatal, and so is a certificate
// that does not parse ("Certificate parse failed").
#pragma once

#include "keys.h"
#include "wirebuffer.h"

KeyPtr read_private_key_v1(WireBuffer& b);
// Null for a type the agent does not hold, or GOST material it cannot use.
KeyPtr read_private_key_v2(WireBuffer& b);
