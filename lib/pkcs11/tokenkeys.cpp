// The keys of a token: RSA public keys read from its public-key objects,
// each with an RSA method of its own whose private-encrypt operation has the
// token sign with the private key of the same CKA_ID. The digest is already
// inside what OpenSSL hands to that operation (a PKCS#1 DigestInfo of any
// hash), so every RSA signature algorithm works unchanged.
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include "logging.h"
#include "pkcs11.h"
#include "tokenprovider.h"

namespace {

// What a token key carries as its RSA application data.
struct TokenKeyRef {
    TokenProviderRef provider;
    unsigned long slot_index = 0;
    int (*orig_finish)(RSA*) = nullptr;
    RsaMethodPtr method;  // "pkcs11", installed on the key's RSA
    Bytes id_bytes;       // CKA_ID of the key objects
};

TokenKeyRef* token_key_ref(const RSA* rsa) {
    return static_cast<TokenKeyRef*>(RSA_get_app_data(rsa));
}

// The private key object with CKA_ID `id` that may sign. The search is ended
// before the caller starts signing: a session runs one operation at a time,
// and a token refuses C_SignInit while a search is still open.
int find_private_key(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, Bytes& id,
                     CK_OBJECT_HANDLE* object) {
    CK_OBJECT_CLASS private_class = CKO_PRIVATE_KEY;
    CK_BBOOL true_value = CK_TRUE;
    CK_ATTRIBUTE filter[] = {
        {CKA_CLASS, &private_class, sizeof private_class},
        {CKA_ID, id.data(), id.size()},
        {CKA_SIGN, &true_value, sizeof true_value},
    };
    CK_RV rv = f->C_FindObjectsInit(session, filter, 3);
    if (rv != CKR_OK) {
        error("C_FindObjectsInit failed: %lu", rv);
        return -1;
    }
    int result = 0;
    CK_ULONG nfound = 0;
    rv = f->C_FindObjects(session, object, 1, &nfound);
    if (rv != CKR_OK || nfound != 1) {
        error("C_FindObjects failed (%lu nfound): %lu", nfound, rv);
        result = -1;
    }
    rv = f->C_FindObjectsFinal(session);
    if (rv != CKR_OK) error("C_FindObjectsFinal failed: %lu", rv);
    return result;
}

int token_rsa_sign(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
    TokenKeyRef* ref = token_key_ref(rsa);
    if (!ref) {
        error("RSA_get_app_data failed for rsa %p", static_cast<void*>(rsa));
        return -1;
    }
    TokenProvider* p = ref->provider.get();
    if (!p || !p->valid) {
        error("no pkcs11 (valid) provider for rsa %p", static_cast<void*>(rsa));
        return -1;
    }
    const TokenSlot& slot = p->slot_table[ref->slot_index];
    if ((slot.token.flags & CKF_LOGIN_REQUIRED) && !slot.login_done) {
        error("need pin");
        return -1;
    }
    CK_FUNCTION_LIST_PTR f = p->function_table;
    CK_OBJECT_HANDLE object = 0;
    if (find_private_key(f, slot.session, ref->id_bytes, &object) != 0) return -1;
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    CK_RV rv = f->C_SignInit(slot.session, &mechanism, object);
    if (rv != CKR_OK) {
        error("C_SignInit failed: %lu", rv);
        return -1;
    }
    const CK_ULONG capacity = static_cast<CK_ULONG>(RSA_size(rsa));
    CK_ULONG length = capacity;
    // The token only reads the input; the prototype is not const.
    rv = f->C_Sign(slot.session, const_cast<unsigned char*>(from), static_cast<CK_ULONG>(flen), to,
                   &length);
    if (rv != CKR_OK) {
        error("C_Sign failed: %lu", rv);
        return -1;
    }
    // The token wrote into `to`, which holds the modulus size: a longer
    // result is not in it.
    if (length > capacity) {
        error("C_Sign: %lu bytes, more than the key's %lu", length, capacity);
        return -1;
    }
    return static_cast<int>(length);
}

// Token keys cannot decrypt.
int token_rsa_decrypt(int, const unsigned char*, unsigned char*, RSA*, int) { return -1; }

int token_rsa_finish(RSA* rsa) {
    std::unique_ptr<TokenKeyRef> ref(token_key_ref(rsa));
    if (!ref) return -1;
    RSA_set_app_data(rsa, nullptr);
    const int result = ref->orig_finish ? ref->orig_finish(rsa) : -1;
    pkcs11_provider_unref(ref->provider);
    return result;
}

// Gives the RSA key the token's method and its reference to the provider.
void wrap_token_rsa(const TokenProviderRef& provider, unsigned long slot_index, Bytes id,
                    RSA* rsa) {
    auto ref = std::make_unique<TokenKeyRef>();
    ref->provider = provider;
    ref->slot_index = slot_index;
    ref->id_bytes = std::move(id);
    ref->method.reset(RSA_meth_dup(RSA_get_default_method()));
    if (!ref->method) fatal("wrap_token_rsa: RSA_meth_dup failed");
    RSA_METHOD* method = ref->method.get();
    ref->orig_finish = RSA_meth_get_finish(method);
    if (!RSA_meth_set1_name(method, "pkcs11") || !RSA_meth_set_priv_enc(method, token_rsa_sign) ||
        !RSA_meth_set_priv_dec(method, token_rsa_decrypt) ||
        !RSA_meth_set_finish(method, token_rsa_finish))
        fatal("wrap_token_rsa: RSA_meth_set failed");
    RSA_set_method(rsa, method);
    RSA_set_app_data(rsa, ref.release());
}

// Whether the lengths the token gives for the attributes are within the
// bound; the reason is logged when one is not.
bool attributes_bounded(const CK_ATTRIBUTE (&attributes)[3]) {
    for (const CK_ATTRIBUTE& a : attributes) {
        if (a.ulValueLen > PKCS11_MAX_ATTRIBUTE) {
            error("C_GetAttributeValue: attribute 0x%lx of %lu bytes, more than %lu", a.type, a.ulValueLen,
                  PKCS11_MAX_ATTRIBUTE);
            return false;
        }
    }
    return true;
}

// A number from its big-endian bytes; none for no bytes.
BignumPtr number_from_bytes(const Bytes& bytes) {
    if (bytes.empty()) return nullptr;
    return BignumPtr(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

}  // namespace

int fetch_token_keys(const TokenProviderRef& provider, unsigned long slot_index,
                     std::vector<KeyPtr>& keys, unsigned long& objects) {
    CK_FUNCTION_LIST_PTR f = provider->function_table;
    const CK_SESSION_HANDLE session = provider->slot_table[slot_index].session;
    CK_OBJECT_CLASS public_class = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE filter[] = {{CKA_CLASS, &public_class, sizeof public_class}};
    CK_RV rv = f->C_FindObjectsInit(session, filter, 1);
    if (rv != CKR_OK) {
        error("C_FindObjectsInit failed: %lu", rv);
        return 0;
    }
    int result = 0;
    for (;;) {
        CK_ATTRIBUTE attributes[] = {
            {CKA_ID, nullptr, 0}, {CKA_MODULUS, nullptr, 0}, {CKA_PUBLIC_EXPONENT, nullptr, 0}};
        CK_OBJECT_HANDLE object = 0;
        CK_ULONG nfound = 0;
        if (f->C_FindObjects(session, &object, 1, &nfound) != CKR_OK || nfound == 0) break;
        if (++objects > PKCS11_MAX_OBJECTS) {
            error("fetch_token_keys: more than %lu objects", PKCS11_MAX_OBJECTS);
            result = -1;
            break;
        }
        rv = f->C_GetAttributeValue(session, object, attributes, 3);
        if (rv != CKR_OK) {
            error("C_GetAttributeValue failed: %lu", rv);
            continue;
        }
        if (!attributes_bounded(attributes)) {
            result = -1;
            break;
        }
        Bytes values[3];
        for (int i = 0; i < 3; ++i) {
            values[i].resize(attributes[i].ulValueLen);
            attributes[i].pValue = values[i].data();
        }
        rv = f->C_GetAttributeValue(session, object, attributes, 3);
        if (rv != CKR_OK) {
            error("C_GetAttributeValue failed: %lu", rv);
            continue;
        }
        // A value is what the token says it wrote, never more than its room.
        bool fits = true;
        for (int i = 0; i < 3; ++i) {
            fits = fits && attributes[i].ulValueLen <= values[i].size();
            if (fits) values[i].resize(attributes[i].ulValueLen);
        }
        if (!fits) {
            error("C_GetAttributeValue: more bytes than the room given");
            result = -1;
            break;
        }
        RsaPtr rsa(RSA_new());
        if (!rsa) {
            error("RSA_new failed");
            continue;
        }
        BignumPtr n = number_from_bytes(values[1]);
        BignumPtr e = number_from_bytes(values[2]);
        if (!n || !e || !RSA_set0_key(rsa.get(), n.get(), e.get(), nullptr)) continue;
        n.release();
        e.release();
        wrap_token_rsa(provider, slot_index, std::move(values[0]), rsa.get());
        auto key = std::make_unique<Key>();
        key->type = KEY_RSA;
        key->flags |= KEY_FLAG_EXTERNAL;
        key->rsa = std::move(rsa);
        keys.push_back(std::move(key));
        debug1("have %d keys", static_cast<int>(keys.size()));
    }
    rv = f->C_FindObjectsFinal(session);
    if (rv != CKR_OK) error("C_FindObjectsFinal failed: %lu", rv);
    return result;
}
