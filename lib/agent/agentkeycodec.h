// The private keys and constraints that add requests carry, both ways: the
// client encodes them, the agent decodes them, from one table of the forms
// of each key type.
//
//   protocol 1   KEY_RSA1      u32 bits, then n e d iqmp q p (protocol-1 numbers;
//                              the primes in the order q, p of the RSA structure)
//   protocol 2   a type name, then the fields of that type (protocol-2 numbers):
//                KEY_RSA       n e d iqmp p q
//                KEY_DSA       p q g pub_key priv_key
//                KEY_GOST2001  the public point, then the private key as DER
//                KEY_ED25519   the 32-byte public key, then the 32-byte secret
//                              followed by the public key (one 64-byte string)
//                KEY_RSA_CERT  the certificate blob, then d iqmp p q
//                KEY_DSA_CERT  the certificate blob, then priv_key
//                KEY_ECDSA_*   the curve name, the uncompressed point, the scalar
//
// The constraints follow the comment to the end of the request: a code byte
// each, the lifetime with a u32 of seconds after it.
//
// Status convention: the writers answer false when a key cannot be encoded.
// The readers serve the agent inside its recoverable scope: a field shorter
// than announced is fatal, and so is a certificate that does not parse
// ("Certificate parse failed"); a type without a form, or GOST or ECDSA
// material the agent cannot use, gives null.
#pragma once

#include <cstdint>
#include <optional>

#include "keys.h"
#include "wirebuffer.h"

// The protocol version whose add request carries keys of `type`: 1, 2, or 0
// for a type that has no private form.
[[nodiscard]] int agent_key_version(int type);

// The key part of an add request for the key's version: false when the key
// has no form or its material cannot be encoded (a certificate key without
// its certificate blob is fatal).
[[nodiscard]] bool agent_put_private_key(WireBuffer& b, const Key& key);
// A new private key from the key part of an add request of `version`.
[[nodiscard]] KeyPtr agent_get_private_key(WireBuffer& b, int version);

struct AgentConstraints {
    std::optional<uint32_t> lifetime;  // seconds
    bool confirm = false;
};

[[nodiscard]] inline bool agent_constrained(const AgentConstraints& c) {
    return c.lifetime || c.confirm;
}
void agent_put_constraints(WireBuffer& b, const AgentConstraints& constraints);
// Reads every byte left as a constraint; a later lifetime replaces an
// earlier one. false at an unknown code, which goes to `unknown_code`.
[[nodiscard]] bool agent_get_constraints(WireBuffer& b, AgentConstraints& out, int& unknown_code);
