// The -D operation: the public keys of a PKCS#11 provider's tokens, read by
// loading the provider into this process, printed one line each.
#pragma once

#include "settings.h"

// Prints every RSA public key of the provider named by -D and returns 0;
// a provider that yields no key is fatal.
int download_token_public_keys(const KeysmithSettings& settings);
