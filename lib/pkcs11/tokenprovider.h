// The records of the loaded providers, shared by the provider list
// (tokenprovider.cpp) and the token keys (tokenkeys.cpp).
#pragma once

#include <dlfcn.h>

#include <memory>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "keys.h"
#include "unique_fd.h"

struct DlCloser {
    void operator()(void* handle) const noexcept { ::dlclose(handle); }
};
using DlHandle = std::unique_ptr<void, DlCloser>;

struct TokenSlot {
    CK_TOKEN_INFO token{};            // text fields cleaned with strip_padding
    CK_SESSION_HANDLE session = 0;    // 0 when none is open
    bool login_done = false;
};

// One loaded provider library. It is held by the provider list while it is
// loaded and by every key made from it; the last holder frees it.
struct TokenProvider {
    std::string name;                        // the path it was loaded from
    UniqueFd file;                           // the file loaded, open while it is
    DlHandle handle;
    CK_FUNCTION_LIST_PTR function_table = nullptr;  // none once finalised
    CK_INFO info{};
    std::vector<CK_SLOT_ID> slot_ids;        // slots with a token present
    std::vector<TokenSlot> slot_table;       // indexed like slot_ids
    bool valid = false;                      // initialised and usable

    TokenProvider() = default;
    ~TokenProvider();
    TokenProvider(const TokenProvider&) = delete;
    TokenProvider& operator=(const TokenProvider&) = delete;
};

using TokenProviderRef = std::shared_ptr<TokenProvider>;

// Drops one holder's reference (logged), freeing the record with the last.
void pkcs11_provider_unref(TokenProviderRef& provider);

// Clears the blank padding of a fixed-width token text field of `length`
// bytes: the last byte becomes 0, then trailing blanks from the end down to
// the second byte. A field that uses every byte loses its last character.
void strip_padding(CK_UTF8CHAR* field, size_t length);

// Appends the RSA public keys of the slot's token to `keys`, counting the
// objects looked at in `objects`: 0, or -1 when the token reports an
// attribute above PKCS11_MAX_ATTRIBUTE or the count passes
// PKCS11_MAX_OBJECTS (logged; the provider then fails).
[[nodiscard]] int fetch_token_keys(const TokenProviderRef& provider, unsigned long slot_index,
                                   std::vector<KeyPtr>& keys, unsigned long& objects);
