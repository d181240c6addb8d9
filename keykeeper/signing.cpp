#include "signing.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "agentproto.h"
#include "agentrsa1.h"
#include "deferred.h"
#include "dispatch.h"
#include "fingerprint.h"
#include "identities.h"
#include "keyfiles.h"
#include "logging.h"
#include "peerflags.h"
#include "prompts.h"
#include "requestframes.h"
#include "signatures.h"

namespace {

// 0 when the user allows this use of the identity's key, -1 otherwise.
int confirm_use(const AgentIdentity& id) {
    const std::string fingerprint = key_fingerprint(id.key.get(), FP_DIGEST_MD5, FP_REP_HEX);
    const int allowed = ask_confirmation("Allow use of key %s?\nKey fingerprint %s.",
                                         id.comment.c_str(), fingerprint.c_str());
    return allowed ? 0 : -1;
}

bool may_use(const AgentIdentity* id) {
    return id && (id->needs_confirm == 0 || confirm_use(*id) == 0);
}

// Either SHA-2 flag picks an RSA-SHA-2 signature, the stronger one when a
// client sets both; neither leaves the "ssh-rsa" one.
RsaSignatureHash rsa_hash_of(uint32_t flags) {
    if (flags & SSH_AGENT_RSA_SHA2_512) return RsaSignatureHash::sha512;
    if (flags & SSH_AGENT_RSA_SHA2_256) return RsaSignatureHash::sha256;
    return RsaSignatureHash::legacy;
}

// One signature, made off the loop and answered on it.
struct SignJob {
    std::shared_ptr<const SigningKey> key;
    SecureBytes data;
    uint32_t flags = 0;
    Bytes signature;
    bool signed_ok = false;

    void sign() {
        // A key removed or expired while the request waited, or an agent
        // locked meanwhile, starts no signature.
        if (!key->held() || agent_is_locked()) return;
        // The only peer flag a signature request may ask for is the raw DSA form.
        PeerFlagsScope peer((flags & SSH_AGENT_OLD_SIGNATURE) ? PEER_RAW_DSA_SIGNATURE : 0);
        const Key& signer = key->for_thread(signing_thread_index());
        signed_ok = key_sign(&signer, &signature, data, rsa_hash_of(flags)) == 0;
    }

    // A key that left the agent while it signed gives no signature.
    void reply(AgentSocket& entry) const {
        if (!signed_ok || !key->held()) {
            send_status(entry, false);
            return;
        }
        Reply reply(entry);
        buffer_put_char(reply.body(), SSH_AGENT_SIGN_RESPONSE);
        buffer_put_string(reply.body(), signature.data(), static_cast<uint32_t>(signature.size()));
    }
};

}  // namespace

void process_sign_data(AgentSocket& entry) {
    uint32_t blob_len;
    const uint8_t* blob = buffer_get_string_ptr(entry.request, &blob_len);
    auto job = std::make_shared<SignJob>();
    job->data = buffer_get_string(entry.request);
    job->flags = buffer_get_int(entry.request);
    const AgentIdentity* id = find_identity_by_blob({blob, blob_len});
    if (!may_use(id)) {
        send_status(entry, false);
        return;
    }
    job->key = id->signing;
    // A token key signs through the helper, one request at a time.
    defer_reply(entry, id->provider ? WorkLane::token : WorkLane::signing, [job] { job->sign(); },
                [job](AgentSocket& reply_to) { job->reply(reply_to); });
}

void process_authentication_challenge1(AgentSocket& entry) {
    BignumPtr challenge = bn_new();
    if (!challenge) fatal("process_authentication_challenge1: BN_new failed");
    WireBuffer& request = entry.request;
    KeyPtr key = agent_get_rsa1_public(request, nullptr);  // the announced size is not needed
    buffer_get_bignum(request, challenge.get());

    if (buffer_len(request) == 0) {
        send_status(entry, false);
        return;
    }
    uint8_t session_id[16];
    buffer_get(request, session_id, sizeof session_id);
    if (buffer_get_int(request) != 1) {
        send_status(entry, false);
        return;
    }
    const AgentIdentity* id = find_identity(key.get(), 1);
    if (!may_use(id) || rsa_private_decrypt(challenge.get(), challenge.get(), id->key->rsa.get()) <= 0) {
        send_status(entry, false);
        return;
    }
    const int len = BN_num_bytes(challenge.get());
    if (len <= 0 || len > 32) {
        log_info("process_authentication_challenge: bad challenge length %d", len);
        send_status(entry, false);
        return;
    }
    uint8_t digest_input[32 + sizeof session_id] = {};
    BN_bn2bin(challenge.get(), digest_input + 32 - len);
    std::memcpy(digest_input + 32, session_id, sizeof session_id);
    uint8_t digest[16];
    EVP_Digest(digest_input, sizeof digest_input, digest, nullptr, EVP_md5(), nullptr);
    secure_wipe(digest_input, sizeof digest_input);

    Reply reply(entry);
    buffer_put_char(reply.body(), SSH_AGENT_RSA1_RESPONSE);
    for (uint8_t byte : digest) buffer_put_char(reply.body(), byte);
}
