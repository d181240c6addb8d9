// The requests that hand keys to the agent: private keys in their protocol-1
// or protocol-2 wire form, and PKCS#11 providers, both with the lifetime and
// confirm constraints.
#include "agentclient.h"

#include <initializer_list>

#include "agentproto.h"
#include "certificates.h"
#include "gost.h"
#include "logging.h"

namespace {

void put_bignums2(WireBuffer& b, std::initializer_list<const BIGNUM*> values) {
    for (const BIGNUM* value : values) buffer_put_bignum2(b, value);
}

// u32 bits, then n, e, d, iqmp, q, p: the primes in the order q, p of the
// RSA structure.
void encode_identity_proto1(WireBuffer& b, const RSA* rsa) {
    buffer_put_int(b, static_cast<uint32_t>(RSA_bits(rsa)));
    for (const BIGNUM* value : {RSA_get0_n(rsa), RSA_get0_e(rsa), RSA_get0_d(rsa),
                                RSA_get0_iqmp(rsa), RSA_get0_q(rsa), RSA_get0_p(rsa)})
        buffer_put_bignum(b, value);
}

void put_certificate_blob(WireBuffer& b, const Key& key) {
    if (!key.cert || buffer_len(key.cert->signed_blob) == 0)
        fatal("%s: no cert/certblob", "ssh_encode_identity_ssh2");
    buffer_put_string(b, buffer_ptr(key.cert->signed_blob), buffer_len(key.cert->signed_blob));
}

// The type name, then the fields of that type. 0 when the key material
// cannot be encoded.
int ssh_encode_identity_ssh2(WireBuffer& b, const Key& key) {
    const RSA* rsa = key.rsa.get();
    const DSA* dsa = key.dsa.get();
    buffer_put_cstring(b, key_protocol_name(&key));
    switch (key.type) {
    case KEY_RSA:
        put_bignums2(b, {RSA_get0_n(rsa), RSA_get0_e(rsa), RSA_get0_d(rsa), RSA_get0_iqmp(rsa),
                         RSA_get0_p(rsa), RSA_get0_q(rsa)});
        return 1;
    case KEY_DSA:
        put_bignums2(b, {DSA_get0_p(dsa), DSA_get0_q(dsa), DSA_get0_g(dsa),
                         DSA_get0_pub_key(dsa), DSA_get0_priv_key(dsa)});
        return 1;
    case KEY_RSA_CERT:
        put_certificate_blob(b, key);
        put_bignums2(b, {RSA_get0_d(rsa), RSA_get0_iqmp(rsa), RSA_get0_p(rsa), RSA_get0_q(rsa)});
        return 1;
    case KEY_DSA_CERT:
        put_certificate_blob(b, key);
        put_bignums2(b, {DSA_get0_priv_key(dsa)});
        return 1;
    case KEY_GOST2001: {
        // The public point, then the whole private key as DER.
        const Bytes point = gost2001_public_octets(key.gost.get());
        const SecureBytes der = gost2001_private_der(key.gost.get());
        if (point.empty() || der.empty()) return 0;
        buffer_put_string(b, point.data(), static_cast<uint32_t>(point.size()));
        buffer_put_string(b, der.data(), static_cast<uint32_t>(der.size()));
        return 1;
    }
    default:
        return 0;
    }
}

bool constrained(uint32_t lifetime, int confirm) { return lifetime != 0 || confirm; }

void put_constraints(WireBuffer& b, uint32_t lifetime, int confirm) {
    if (lifetime != 0) {
        buffer_put_char(b, SSH_AGENT_CONSTRAIN_LIFETIME);
        buffer_put_int(b, lifetime);
    }
    if (confirm) buffer_put_char(b, SSH_AGENT_CONSTRAIN_CONFIRM);
}

}  // namespace

int agent_add_identity(AgentConnection& connection, const Key* key, const std::string& comment,
                       uint32_t lifetime, int confirm) {
    const bool with_constraints = constrained(lifetime, confirm);
    WireBuffer b;
    switch (key->type) {
    case KEY_RSA1:
        buffer_put_char(b, with_constraints ? SSH_AGENTC_RSA1_ADD_CONSTRAINED : SSH_AGENTC_RSA1_ADD);
        encode_identity_proto1(b, key->rsa.get());
        break;
    case KEY_RSA:
    case KEY_DSA:
    case KEY_RSA_CERT:
    case KEY_DSA_CERT:
    case KEY_GOST2001:
        buffer_put_char(b, with_constraints ? SSH_AGENTC_ADD_ID_CONSTRAINED : SSH_AGENTC_ADD_IDENTITY);
        if (!ssh_encode_identity_ssh2(b, *key)) return 0;
        break;
    default:
        return 0;
    }
    buffer_put_string(b, comment);
    put_constraints(b, lifetime, confirm);
    return agent_status_request(connection, b);
}

int agent_update_provider(AgentConnection& connection, int add, std::string_view provider,
                          std::string_view pin, uint32_t lifetime, int confirm) {
    const bool with_constraints = constrained(lifetime, confirm);
    WireBuffer b;
    if (!add)
        buffer_put_char(b, SSH_AGENTC_REMOVE_SMARTCARD_KEY);
    else
        buffer_put_char(b, with_constraints ? SSH_AGENTC_ADD_SMARTCARD_KEY_CONSTRAINED
                                            : SSH_AGENTC_ADD_SMARTCARD_KEY);
    buffer_put_string(b, provider);
    buffer_put_string(b, pin);
    put_constraints(b, lifetime, confirm);
    return agent_status_request(connection, b);
}
