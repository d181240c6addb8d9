/*
 * Builds the byte strings that stand for a test key in agent messages, and passes signatures and
 * blobs to outside checkers. RSA and DSA numbers are read from PEM files through OpenSSL, while
 * GOST keys go through the openssl command with its gost engine. The wire_ helpers then encode
 * each field, so the order of concatenation is the message layout. Both the protocol-2 and the
 * protocol-1 RSA forms draw on the same PEM file through with_rsa.
 */
#include "agentkeys.h"

#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdexcept>

#include "agenttest.h"
#include "keyfixtures.h"
#include "signatureoracle.h"
#include "testutil.h"

namespace {

// The caller owns the returned key and releases it with EVP_PKEY_free. The file is closed before
// the null check, so a failed parse does not leave it open.
EVP_PKEY* read_pem(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) throw std::runtime_error("cannot open " + path);
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (!key) throw std::runtime_error("cannot read " + path);
    return key;
}

struct RsaNumbers {
    const BIGNUM *n, *e, *d, *p, *q, *iqmp;
};

// Lends the fixed RSA key's numbers to `use` and returns what it builds. The get0 calls give
// pointers into pkey, which is freed before the return, so the result must hold encoded bytes and
// not the BIGNUM pointers.
template <typename Use>
auto with_rsa(Use use) {
    EVP_PKEY* pkey = read_pem(rsa_pem_path());
    const RSA* rsa = EVP_PKEY_get0_RSA(pkey);
    RsaNumbers r {};
    RSA_get0_key(rsa, &r.n, &r.e, &r.d);
    RSA_get0_factors(rsa, &r.p, &r.q);
    RSA_get0_crt_params(rsa, nullptr, nullptr, &r.iqmp);
    auto result = use(r);
    EVP_PKEY_free(pkey);
    return result;
}

AgentTestKey rsa_key() {
    return with_rsa([](const RsaNumbers& r) {
        AgentTestKey key {"rsa", rsa_pem_path(), {}, {}, {}};
        key.private_fields = wire_mpint2(bignum_bytes(r.d)) + wire_mpint2(bignum_bytes(r.iqmp)) +
                             wire_mpint2(bignum_bytes(r.p)) + wire_mpint2(bignum_bytes(r.q));
        // The add request puts n before e, while the public blob below puts e before n. The
        // private fields close the add request unchanged.
        key.add_fields = wire_string("ssh-rsa") + wire_mpint2(bignum_bytes(r.n)) +
                         wire_mpint2(bignum_bytes(r.e)) + key.private_fields;
        key.blob = wire_string("ssh-rsa") + wire_mpint2(bignum_bytes(r.e)) + wire_mpint2(bignum_bytes(r.n));
        return key;
    });
}

AgentTestKey dsa_key() {
    AgentTestKey key {"dsa", data_path("dsa1024.pem"), {}, {}, {}};
    EVP_PKEY* pkey = read_pem(key.pem_path);
    const DSA* dsa = EVP_PKEY_get0_DSA(pkey);
    const BIGNUM *p, *q, *g, *pub, *priv;
    DSA_get0_pqg(dsa, &p, &q, &g);
    DSA_get0_key(dsa, &pub, &priv);
    // These four fields serve twice: with the type name they are the whole public blob, and with
    // the private value after them they are the add request.
    const std::string public_fields = wire_mpint2(bignum_bytes(p)) + wire_mpint2(bignum_bytes(q)) +
                                      wire_mpint2(bignum_bytes(g)) + wire_mpint2(bignum_bytes(pub));
    key.private_fields = wire_mpint2(bignum_bytes(priv));
    key.add_fields = wire_string("ssh-dss") + public_fields + key.private_fields;
    key.blob = wire_string("ssh-dss") + public_fields;
    EVP_PKEY_free(pkey);
    return key;
}

std::string openssl_gost_output(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"openssl", "pkey", "-engine", "gost"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run_program(argv);
    if (r.status != 0) throw std::runtime_error("openssl pkey failed: " + r.err);
    return r.out;
}

// The point travels as 0x04, X and Y big-endian; the key's public key info
// holds X and Y little-endian in its last 64 bytes.
}  // namespace

AgentTestKey agent_gost_key(const std::string& pem_path) {
    AgentTestKey key {"gost", pem_path, {}, {}, {}};
    const std::string der = openssl_gost_output({"-in", key.pem_path, "-outform", "DER"});
    const std::string info = openssl_gost_output({"-in", key.pem_path, "-pubout", "-outform", "DER"});
    // X and Y are cut from the end, so the header's length does not matter: in 99 bytes X starts
    // at 35 and Y at 67. With fewer than 64 bytes the unsigned subtraction wraps and substr throws
    // std::out_of_range.
    std::string x = info.substr(info.size() - 64, 32), y = info.substr(info.size() - 32);
    const std::string point = "\x04" + std::string(x.rbegin(), x.rend()) + std::string(y.rbegin(), y.rend());
    key.add_fields = wire_string("ssh-gost2001") + wire_string(point) + wire_string(der);
    key.blob = wire_string("ssh-gost2001") + wire_string(point);
    key.private_fields = der;
    return key;
}

std::string rsa_pem_path() { return data_path("rsa1024.pem"); }

AgentTestKey agent_test_key(const std::string& kind) {
    if (kind == "rsa") return rsa_key();
    if (kind == "dsa") return dsa_key();
    // Every kind other than "rsa" and "dsa" lands here, so an unknown name also yields the GOST
    // key.
    return agent_gost_key(data_path("gost2001.pem"));
}

// Unlike the protocol-2 form there is no type name, and q comes before p, so the private_fields of
// rsa_key cannot be reused here.
std::string rsa1_add_fields() {
    return with_rsa([](const RsaNumbers& r) {
        return wire_u32(static_cast<uint32_t>(BN_num_bits(r.n))) + wire_mpint1(bignum_bytes(r.n)) +
               wire_mpint1(bignum_bytes(r.e)) + wire_mpint1(bignum_bytes(r.d)) +
               wire_mpint1(bignum_bytes(r.iqmp)) + wire_mpint1(bignum_bytes(r.q)) +
               wire_mpint1(bignum_bytes(r.p));
    });
}

std::string rsa1_public_fields() {
    return with_rsa([](const RsaNumbers& r) {
        return wire_u32(static_cast<uint32_t>(BN_num_bits(r.n))) + wire_mpint1(bignum_bytes(r.e)) +
               wire_mpint1(bignum_bytes(r.n));
    });
}

bool oracle_accepts(const AgentTestKey& key, const std::string& data, const std::string& signature,
                    bool raw_dsa, const std::string& rsa_algorithm) {
    return oracle_signature_valid(key.kind, key.pem_path, data, signature, raw_dsa, rsa_algorithm);
}

// The blob can contain zero bytes, which a program argument cannot carry, so it travels as hex.
// The 32 digits become 16 pairs joined by colons, 47 characters, and end='' keeps a newline out of
// the result.
std::string oracle_md5_fingerprint(const std::string& blob) {
    RunResult r = run_python(
        "import hashlib, sys\n"
        "d = hashlib.md5(bytes.fromhex(sys.argv[1])).hexdigest()\n"
        "print(':'.join(d[i:i + 2] for i in range(0, 32, 2)), end='')\n",
        {hex(blob)});
    return r.out;
}
