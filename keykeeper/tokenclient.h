// The PKCS#11 provider interface as the agent has it: every call goes to
// the tokenbridge helper, which alone loads provider libraries. The RSA keys
// that come back carry an RSA method whose private operation is a sign
// request to the helper, so they sign like any other RSA key. The names are
// those of the in-process provider module, kept apart in their own
// namespace.
//
// Status convention: the documented counts and statuses (-1 for failure).
#pragma once

#include <string_view>
#include <vector>

#include "keys.h"
#include "secmem.h"

namespace tokenclient {

// Starts the helper when none runs and asks it for the keys of the provider,
// logging in with the PIN; the number of keys put in `keys`, or -1.
[[nodiscard]] int pkcs11_load_provider(std::string_view provider, const SecureString& pin,
                                       std::vector<KeyPtr>& keys);
// 0 when the helper unloaded the provider, -1 otherwise.
[[nodiscard]] int pkcs11_del_provider(std::string_view provider);

}  // namespace tokenclient
