/*
 * Serves the agent's requests with providers loaded in this process. handle_token_request picks a
 * handler by number: process_add loads a provider and records its keys in pkcs11_keylist,
 * process_sign finds its key there by public blob, and process_del drops a provider's keys before
 * unloading it. Keys and providers are tied by the path string alone, so a delete must spell the
 * path as the add did.
 */
#include "tokenrequests.h"

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include <openssl/rsa.h>

#include "agentproto.h"
#include "framing.h"
#include "keys.h"
#include "logging.h"
#include "pkcs11.h"

namespace {

struct HelperKey {
    KeyPtr key;            // an RSA key whose private operation the token does
    std::string provider;  // the path it came from
};

// Every key handed to the agent, in the order they went out.
std::list<HelperKey> pkcs11_keylist;

void put_reply(WireBuffer& output, const WireBuffer& body) {
    OutgoingFrame frame(output);
    buffer_append(frame.body(), buffer_ptr(body), buffer_len(body));
}

void process_add(const HelperRequest& request, WireBuffer& output) {
    debug1("process_add");
    std::vector<KeyPtr> keys;
    // The agent sends the path it resolved and checked: exactly that file
    // is loaded.
    const int n = pkcs11_load_provider(request.provider, &request.pin, keys, ProviderPath::EXACT);
    if (n < 1) {
        helper_put_failure(output);
        return;
    }
    // Each key adds a length-prefixed blob and path: a 279-byte blob with a 20-byte path takes 4 +
    // 279 + 4 + 20 = 307 bytes, so two such keys make 1 + 4 + 614 = 619. Building this apart from
    // the output lets an oversized answer be dropped whole.
    WireBuffer answer;
    buffer_put_char(answer, SSH_AGENT_IDENTITIES_ANSWER);
    buffer_put_int(answer, static_cast<uint32_t>(n));
    for (const KeyPtr& key : keys) {
        const Bytes blob = key_to_blob(key.get());
        buffer_put_string(answer, blob.data(), static_cast<uint32_t>(blob.size()));
        buffer_put_cstring(answer, request.provider.c_str());
    }
    if (buffer_len(answer) > AGENT_MAX_MESSAGE) {
        // The agent takes no longer answer: the keys are given back and the
        // provider goes again, so that nothing stays loaded unknown to it.
        error("process_add: %d keys of %s do not fit in one answer", n, request.provider.c_str());
        // The keys go first because their private operation needs the provider.
        keys.clear();
        if (pkcs11_del_provider(request.provider) != 0) error("process_add: unload failed");
        helper_put_failure(output);
        return;
    }
    put_reply(output, answer);
    for (KeyPtr& key : keys) pkcs11_keylist.push_back({std::move(key), request.provider});
}

void process_del(const HelperRequest& request, WireBuffer& output) {
    debug1("process_del");
    // The entries are gone even if the unload then fails and the agent gets a failure.
    pkcs11_keylist.remove_if([&](const HelperKey& k) { return k.provider == request.provider; });
    if (pkcs11_del_provider(request.provider) == 0) {
        OutgoingFrame frame(output);
        buffer_put_char(frame.body(), SSH_AGENT_SUCCESS);
    } else {
        helper_put_failure(output);
    }
}

// Of equal keys the earliest added wins. The pointer stays valid until process_del removes its
// entry.
const HelperKey* find_key(const Key& wanted) {
    for (const HelperKey& k : pkcs11_keylist) {
        debug1("check %p %s", static_cast<const void*>(&k), k.provider.c_str());
        if (key_equal(k.key.get(), &wanted)) return &k;
    }
    return nullptr;
}

void process_sign(const HelperRequest& request, WireBuffer& output) {
    debug1("process_sign");
    KeyPtr wanted = key_from_blob(bytes_view(request.blob.data(), request.blob.size()));
    const HelperKey* found = wanted ? find_key(*wanted) : nullptr;
    if (!found) {
        helper_put_failure(output);
        return;
    }
    RSA* rsa = found->key->rsa.get();
    // RSA_size is the modulus length in bytes, 256 for a 2048-bit key. The data is not hashed
    // here.
    SecureBytes signature(static_cast<size_t>(RSA_size(rsa)));
    const int len = RSA_private_encrypt(static_cast<int>(request.data.size()), request.data.data(),
                                        signature.data(), rsa, RSA_PKCS1_PADDING);
    if (len == -1) {
        helper_put_failure(output);
        return;
    }
    // The frame opens only after signing has succeeded, so a failure leaves no partial answer in
    // the output.
    OutgoingFrame frame(output);
    buffer_put_char(frame.body(), SSH_AGENT_SIGN_RESPONSE);
    buffer_put_string(frame.body(), signature.data(), static_cast<uint32_t>(len));
}

}  // namespace

void handle_token_request(const HelperRequest& request, WireBuffer& output) {
    RequestHandler process = nullptr;
    switch (request.number) {
    case SSH_AGENTC_ADD_SMARTCARD_KEY: process = process_add; break;
    case SSH_AGENTC_REMOVE_SMARTCARD_KEY: process = process_del; break;
    case SSH_AGENTC_SIGN_REQUEST: process = process_sign; break;
    default:
        error("Unknown message %d", request.number);
        return;
    }
    // An unknown number also arrives as not well formed, so the switch must come first to keep it
    // unanswered.
    if (request.well_formed)
        process(request, output);
    else
        helper_put_failure(output);
}
