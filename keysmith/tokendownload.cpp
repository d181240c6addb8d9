/*
 * Loads the configured PKCS#11 provider, prints its public keys and shuts it down again.
 */
#include "tokendownload.h"

#include <cstdio>
#include <vector>

#include "keytext.h"
#include "logging.h"
#include "pkcs11.h"

int download_token_public_keys(const KeysmithSettings& settings) {
    pkcs11_setup();
    std::vector<KeyPtr> keys;
    // No PIN: the public keys are read without logging in.
    if (pkcs11_load_provider(*settings.pkcs11_provider, nullptr, keys) < 1)
        fatal("cannot read public key from pkcs11");
    for (const KeyPtr& key : keys) {
        key_write(key.get(), stdout);
        std::fputc('\n', stdout);
    }
    // Frees the keys before the shutdown; left to the end of the scope, they would outlive it.
    keys.clear();
    pkcs11_shutdown();
    return 0;
}
