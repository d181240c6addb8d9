#include "tokenclient.h"

#include <openssl/rsa.h>

#include <cstring>

#include "agentproto.h"
#include "logging.h"
#include "tokenhelper.h"

namespace tokenclient {

namespace {

// The private operation of token keys: the input (a DigestInfo, whatever its
// digest) goes to the helper, which has the token sign it.
int helper_rsa_sign(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
    if (padding != RSA_PKCS1_PADDING) return -1;
    KeyPtr key = key_new(KEY_RSA);
    RSA_up_ref(rsa);
    key->rsa.reset(rsa);
    const Bytes blob = key_to_blob(key.get());
    if (blob.empty()) return -1;

    WireBuffer request, reply;
    buffer_put_char(request, SSH_AGENTC_SIGN_REQUEST);
    buffer_put_string(request, blob.data(), static_cast<uint32_t>(blob.size()));
    buffer_put_string(request, from, static_cast<uint32_t>(flen));
    buffer_put_int(request, 0);
    if (helper_exchange(request, reply) != SSH_AGENT_SIGN_RESPONSE) return -1;
    const auto signature = buffer_get_string_ret(reply);
    if (!signature || signature->size() > static_cast<size_t>(RSA_size(rsa))) return -1;
    std::memcpy(to, signature->data(), signature->size());
    return static_cast<int>(signature->size());
}

// One method for all token keys: the crypto library's own RSA with the
// private-key encryption redirected. It lives as long as the process, never
// freed: keys that use it may still be released while the process exits.
const RSA_METHOD* helper_rsa_method() {
    static const RSA_METHOD* const method = [] {
        RSA_METHOD* m = RSA_meth_dup(RSA_get_default_method());
        if (!m || RSA_meth_set1_name(m, "tokenbridge") != 1 || RSA_meth_set_priv_enc(m, helper_rsa_sign) != 1)
            fatal("helper_rsa_method: RSA_meth_dup failed");
        return m;
    }();
    return method;
}

// The keys of an identities answer; false when an entry is not an RSA key
// blob this agent can read.
bool read_keys(WireBuffer& reply, std::vector<KeyPtr>& keys) {
    uint32_t count;
    if (buffer_get_int_ret(reply, &count) == -1) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t blob_len;
        const uint8_t* blob = buffer_get_string_ptr_ret(reply, &blob_len);
        if (!blob) return false;
        KeyPtr key = key_from_blob(blob, blob_len);
        if (!key || !key->rsa || key_is_certificate(key.get()) || !buffer_get_text_ret(reply))
            return false;
        if (RSA_set_method(key->rsa.get(), helper_rsa_method()) != 1) return false;
        keys.push_back(std::move(key));
    }
    return true;
}

}  // namespace

int pkcs11_load_provider(std::string_view provider, const SecureString& pin,
                         std::vector<KeyPtr>& keys) {
    keys.clear();
    if (helper_state() != HelperState::running && !helper_start()) return -1;
    WireBuffer request, reply;
    buffer_put_char(request, SSH_AGENTC_ADD_SMARTCARD_KEY);
    buffer_put_string(request, provider);
    buffer_put_string(request, pin.view());
    if (helper_exchange(request, reply) != SSH_AGENT_IDENTITIES_ANSWER) return -1;
    if (!read_keys(reply, keys)) {
        error("pkcs11_load_provider: bad key list from tokenbridge");
        keys.clear();
        return -1;
    }
    return static_cast<int>(keys.size());
}

int pkcs11_del_provider(std::string_view provider) {
    if (helper_state() != HelperState::running) return -1;
    WireBuffer request, reply;
    buffer_put_char(request, SSH_AGENTC_REMOVE_SMARTCARD_KEY);
    buffer_put_string(request, provider);
    buffer_put_string(request, std::string_view());
    return helper_exchange(request, reply) == SSH_AGENT_SUCCESS ? 0 : -1;
}

}  // namespace tokenclient
