// Access to PKCS#11 provider libraries loaded into this process: each
// provider is a shared library that exports C_GetFunctionList; every token
// present gets a session, and its RSA public keys become RSA keys whose
// private operation the token performs.
//
// Status convention: functions returning int give 0 (or a count) on success
// and -1 after logging the reason; nothing here is fatal. Single-threaded
// callers only.
#pragma once

#include <string_view>
#include <vector>

#include "keys.h"
#include "secmem.h"

// Bounds on what one provider may report: slots with a token, the bytes of
// one attribute, and public-key objects over all its tokens (more than the
// keys of even the smallest size that fit in one 256 KiB agent answer). A
// provider past a bound fails to load, with the reason logged.
constexpr unsigned long PKCS11_MAX_SLOTS = 256;
constexpr unsigned long PKCS11_MAX_ATTRIBUTE = 8192;
constexpr unsigned long PKCS11_MAX_OBJECTS = 4096;

// How a provider path is taken. The library is always loaded from one
// descriptor opened on the path. EXACT also wants the opened file to live
// at the path itself, with no link or ".." on the way: a caller that
// checked the path loads that file or none.
enum class ProviderPath { FOLLOW_LINKS, EXACT };

// Starts with no provider loaded. Always 0.
int pkcs11_setup();
// Loads the provider library at `path`, opens every token present (logging
// in with `pin` where the token asks for it; no PIN means no login) and
// collects the RSA public keys of all tokens into `keys`, which it replaces.
// The keys are KEY_RSA with KEY_FLAG_EXTERNAL; signing with them is done by
// the token. The key count (at least 1), or -1 when the provider is already
// loaded, does not load, has no keys or reports more than the bounds above.
[[nodiscard]] int pkcs11_load_provider(std::string_view path, const SecureString* pin,
                                       std::vector<KeyPtr>& keys,
                                       ProviderPath how = ProviderPath::FOLLOW_LINKS);
// Unloads the provider loaded from exactly this path: 0, or -1 when none
// was. Its keys stay valid public keys, but can no longer sign.
[[nodiscard]] int pkcs11_del_provider(std::string_view path);
// Unloads every provider, first loaded first.
void pkcs11_shutdown();
