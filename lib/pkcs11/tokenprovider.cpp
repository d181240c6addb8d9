// The list of loaded providers: loading a library, opening its tokens, and
// finalising and unloading it again.
#include <algorithm>
#include <string>

#include "logging.h"
#include "pkcs11.h"
#include "providerfile.h"
#include "tokenprovider.h"

namespace {

// Loaded providers, in load order.
std::vector<TokenProviderRef> pkcs11_providers;

// Names are compared as plain text, so another spelling of the same file's path does not match.
// With no match it gives end(), which the callers test before use.
std::vector<TokenProviderRef>::iterator find_provider(std::string_view name) {
    return std::find_if(pkcs11_providers.begin(), pkcs11_providers.end(),
                        [name](const TokenProviderRef& p) {
                            debug1("check %p %s", static_cast<void*>(p.get()), p->name.c_str());
                            return p->name == name;
                        });
}

// For use with %s in the log. Token text fields are blank-padded and carry no terminating zero of
// their own, so strip_padding has to run on a field first.
const char* text(const CK_UTF8CHAR* field) { return reinterpret_cast<const char*>(field); }

// Takes the library out of use while the record may live on in keys. The valid flag makes a second
// call harmless, and clearing it is what makes token_rsa_sign refuse keys that outlive their
// provider.
void pkcs11_provider_finalize(const TokenProviderRef& provider) {
    TokenProvider& p = *provider;
    debug1("pkcs11_provider_finalize: %p refcount %ld valid %d", static_cast<void*>(&p),
           provider.use_count(), p.valid ? 1 : 0);
    if (!p.valid) return;
    for (TokenSlot& slot : p.slot_table) {
        // Zero marks a slot whose token could not be read or opened, so there is nothing to close.
        if (slot.session == 0) continue;
        CK_RV rv = p.function_table->C_CloseSession(slot.session);
        if (rv != CKR_OK) error("C_CloseSession failed: %lu", rv);
        slot.session = 0;
    }
    CK_RV rv = p.function_table->C_Finalize(nullptr);
    if (rv != CKR_OK) error("C_Finalize failed: %lu", rv);
    p.valid = false;
    // The table lies inside the library, so the pointer is dropped before the library is unmapped.
    // The descriptor goes last because its number is the name the loader knows the library by.
    p.function_table = nullptr;
    p.handle.reset();
    p.file.reset();
}

// Opens a session on the slot's token and logs in when the token asks for it
// and a PIN is given. 0 with the session stored in the slot, or -1.
int open_token_session(TokenProvider& p, unsigned long slot_index, const SecureString* pin) {
    CK_FUNCTION_LIST_PTR f = p.function_table;
    TokenSlot& slot = p.slot_table[slot_index];
    const bool login_required = (slot.token.flags & CKF_LOGIN_REQUIRED) != 0;
    // A null pin and an empty one differ: null opens the session without a login, and signing then
    // fails with "need pin", while an empty one fails the slot here, before a session exists.
    if (pin && login_required && pin->empty()) {
        error("pin required");
        return -1;
    }
    CK_SESSION_HANDLE session = 0;
    CK_RV rv = f->C_OpenSession(p.slot_ids[slot_index], CKF_RW_SESSION | CKF_SERIAL_SESSION,
                                nullptr, nullptr, &session);
    if (rv != CKR_OK) {
        error("C_OpenSession failed: %lu", rv);
        return -1;
    }
    if (login_required && pin) {
        // The provider's prototype takes a writable pointer; it gets a wiped copy.
        SecureBytes pin_bytes(pin->view().begin(), pin->view().end());
        rv = f->C_Login(session, CKU_USER, pin_bytes.data(), pin_bytes.size());
        if (rv != CKR_OK) {
            error("C_Login failed: %lu", rv);
            // The session is not yet stored in the slot, so finalising would not find it; it has
            // to be closed here.
            rv = f->C_CloseSession(session);
            if (rv != CKR_OK) error("C_CloseSession failed: %lu", rv);
            return -1;
        }
        slot.login_done = true;
    }
    // Stored only after everything succeeded, so a nonzero session in the table is open and, where
    // a PIN was given and required, logged in.
    slot.session = session;
    return 0;
}

// Initialises the library, reads its slots and collects the keys of every
// token. 0 with at least one key, or -1; the caller finalises on failure.
int open_provider(const TokenProviderRef& p, const SecureString* pin, std::vector<KeyPtr>& keys) {
    // A token that cannot be read or opened is skipped and the others still count. A token that
    // breaks a bound fails the whole provider.
    CK_FUNCTION_LIST_PTR f = p->function_table;
    CK_RV rv = f->C_GetInfo(&p->info);
    if (rv != CKR_OK) {
        error("C_GetInfo failed: %lu", rv);
        return -1;
    }
    strip_padding(p->info.manufacturerID, sizeof p->info.manufacturerID);
    strip_padding(p->info.libraryDescription, sizeof p->info.libraryDescription);
    debug1("manufacturerID <%s> cryptokiVersion %d.%d libraryDescription <%s> libraryVersion %d.%d",
           text(p->info.manufacturerID), p->info.cryptokiVersion.major,
           p->info.cryptokiVersion.minor, text(p->info.libraryDescription),
           p->info.libraryVersion.major, p->info.libraryVersion.minor);
    CK_ULONG count = 0;
    // With a null list the call only reports how many slots hold a token. The second call below
    // fills the list.
    rv = f->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (rv != CKR_OK) {
        error("C_GetSlotList failed: %lu", rv);
        return -1;
    }
    if (count == 0) {
        error("no slots");
        return -1;
    }
    if (count > PKCS11_MAX_SLOTS) {
        error("C_GetSlotList: %lu slots, more than %lu", count, PKCS11_MAX_SLOTS);
        return -1;
    }
    p->slot_ids.resize(count);
    rv = f->C_GetSlotList(CK_TRUE, p->slot_ids.data(), &count);
    if (rv != CKR_OK) {
        error("C_GetSlotList failed: %lu", rv);
        return -1;
    }
    // Tokens can come or go between the two calls, so the second count is used, but never beyond
    // the room given: with 3 slots announced and 2 filled in, both tables get 2 entries.
    p->slot_ids.resize(std::min<CK_ULONG>(count, p->slot_ids.size()));
    p->slot_table.assign(p->slot_ids.size(), TokenSlot{});
    p->valid = true;
    // Runs on over all tokens, so PKCS11_MAX_OBJECTS limits the provider as a whole: 3000 objects
    // on one token leave room for 1096 on the next.
    unsigned long objects = 0;
    for (unsigned long i = 0; i < p->slot_ids.size(); ++i) {
        CK_TOKEN_INFO& token = p->slot_table[i].token;
        rv = f->C_GetTokenInfo(p->slot_ids[i], &token);
        if (rv != CKR_OK) {
            error("C_GetTokenInfo failed: %lu", rv);
            // The slot keeps its place with session 0, so slot_table stays indexed like slot_ids.
            continue;
        }
        strip_padding(token.label, sizeof token.label);
        strip_padding(token.manufacturerID, sizeof token.manufacturerID);
        strip_padding(token.model, sizeof token.model);
        strip_padding(token.serialNumber, sizeof token.serialNumber);
        debug1("label <%s> manufacturerID <%s> model <%s> serial <%s> flags 0x%lx",
               text(token.label), text(token.manufacturerID), text(token.model),
               text(token.serialNumber), token.flags);
        if (open_token_session(*p, i, pin) == 0 && fetch_token_keys(p, i, keys, objects) != 0) {
            // Each key holds a reference to the provider. Dropping the keys collected so far
            // leaves the caller as the last holder, so the library is unloaded when the load
            // fails.
            keys.clear();
            return -1;
        }
    }
    if (keys.empty()) {
        error("no keys");
        return -1;
    }
    return 0;
}

// Unlinks the provider at `it` from the list, finalises it and drops the
// list's reference.
void remove_provider(std::vector<TokenProviderRef>::iterator it) {
    // Moved out before the erase, so the record stays alive until it has been finalised. Keys made
    // from it may keep it longer.
    TokenProviderRef p = std::move(*it);
    pkcs11_providers.erase(it);
    pkcs11_provider_finalize(p);
    pkcs11_provider_unref(p);
}

}  // namespace

// Reports a record whose last reference went without finalising. The members are then destroyed in
// reverse order, so a library still loaded is closed before its descriptor.
TokenProvider::~TokenProvider() {
    if (valid) error("pkcs11_provider_unref: %p still valid", static_cast<void*>(this));
}

// The logged count still includes the reference being dropped. The caller's pointer is null
// afterwards.
void pkcs11_provider_unref(TokenProviderRef& provider) {
    debug1("pkcs11_provider_unref: %p refcount %ld", static_cast<void*>(provider.get()),
           provider.use_count());
    provider.reset();
}

// The length must be at least 2, as the scan starts at length - 2. In a 16-byte field holding
// "1234" and 12 blanks, byte 15 is zeroed first, then bytes 14 down to 4, and the scan stops at
// the "4". An entirely blank field keeps one blank.
void strip_padding(CK_UTF8CHAR* field, size_t length) {
    field[length - 1] = 0;
    for (size_t i = length - 2; i > 0 && field[i] == ' '; --i) field[i] = 0;
}

// Only drops the list's references and finalises nothing, so it belongs before the first load.
int pkcs11_setup() {
    pkcs11_providers.clear();
    return 0;
}

int pkcs11_load_provider(std::string_view path, const SecureString* pin, std::vector<KeyPtr>& keys,
                         ProviderPath how) {
    keys.clear();
    const std::string name(path);
    if (find_provider(name) != pkcs11_providers.end()) {
        error("provider already registered: %s", name.c_str());
        return -1;
    }
    std::optional<ProviderFile> library = provider_file_load(name, how == ProviderPath::EXACT);
    if (!library) return -1;
    auto get_function_list =
        reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library->handle.get(), "C_GetFunctionList"));
    if (!get_function_list) {
        error("dlsym(C_GetFunctionList) failed: %s", ::dlerror());
        return -1;
    }
    auto p = std::make_shared<TokenProvider>();
    p->name = name;
    p->file = std::move(library->fd);
    p->handle = std::move(library->handle);
    CK_RV rv = get_function_list(&p->function_table);
    if (rv != CKR_OK || !p->function_table) {
        error("C_GetFunctionList failed: %lu", rv);
        return -1;
    }
    // Called with no arguments structure, which tells the library that it will not be used from
    // several threads at once.
    rv = p->function_table->C_Initialize(nullptr);
    if (rv != CKR_OK) {
        error("C_Initialize failed: %lu", rv);
        return -1;
    }
    if (open_provider(p, pin, keys) != 0) {
        rv = p->function_table->C_Finalize(nullptr);
        if (rv != CKR_OK) error("C_Finalize failed: %lu", rv);
        // Cleared so that the destructor, which runs on return, does not report the record as
        // still valid.
        p->valid = false;
        return -1;
    }
    pkcs11_providers.push_back(p);
    return static_cast<int>(keys.size());
}

// Keys of the removed provider stay tied to the old record, so loading the same path again does
// not let them sign.
int pkcs11_del_provider(std::string_view path) {
    auto it = find_provider(path);
    if (it == pkcs11_providers.end()) return -1;
    remove_provider(it);
    return 0;
}

// Takes the first entry afresh each time, because removing one invalidates iterators into the
// list.
void pkcs11_shutdown() {
    while (!pkcs11_providers.empty()) remove_provider(pkcs11_providers.begin());
}
