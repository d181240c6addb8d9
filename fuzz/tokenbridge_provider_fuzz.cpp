// tokenbridge's add, sign and delete requests served by a provider whose
// every answer comes from the input (the test provider's script, see
// tests/provider/fakeprovider.h): slot counts, attribute lengths, object
// counts, signature lengths and failures. What must hold: exactly one
// answer per request, a key list that fits one agent answer, a signature
// no longer than the key's modulus, and the provider unloaded again after
// the delete, in bounded memory.
#include <dlfcn.h>

#include <openssl/rsa.h>

#include <string>

#include "agentproto.h"
#include "fakeprovider.h"
#include "framing.h"
#include "fuzzsetup.h"
#include "keys.h"
#include "messages.h"
#include "pkcs11.h"
#include "tokenrequests.h"
#include "wirebuffer.h"

namespace {

// The script setter of the provider library, which this program holds
// loaded so that the helper's loads find the same library and script.
FakeProviderScriptFn script_setter() {
    static void* library = dlopen(FAKE_PROVIDER_MODULE, RTLD_NOW);
    static auto setter = library ? reinterpret_cast<FakeProviderScriptFn>(dlsym(library, "fake_provider_script")) : nullptr;
    fuzz_expect(setter != nullptr, "the test provider loads");
    return setter;
}

// Runs one request and returns its one answer's body.
WireBuffer serve(const WireBuffer& request) {
    WireBuffer input, output;
    {
        OutgoingFrame frame(input);
        buffer_append(frame.body(), buffer_ptr(request), buffer_len(request));
    }
    fuzz_expect(helper_process_input(input, output, handle_token_request) == 0, "the helper goes on");
    fuzz_expect(buffer_len(output) >= 5, "one answer");
    const uint32_t length = get_be32(buffer_ptr(output));
    fuzz_expect(length == buffer_len(output) - 4, "exactly one answer");
    fuzz_expect(length <= AGENT_MAX_MESSAGE, "an answer the agent takes");
    buffer_consume(output, 4);
    return output;
}

WireBuffer provider_request(int number) {
    WireBuffer r;
    buffer_put_char(r, number);
    buffer_put_cstring(r, FAKE_PROVIDER_MODULE);
    buffer_put_cstring(r, "1234");
    return r;
}

// Signs with the key of `blob` and checks the signature's length.
void sign_with(const SecureBytes& blob) {
    KeyPtr key = key_from_blob(bytes_view(blob.data(), blob.size()));
    if (!key || !key->rsa) return;
    WireBuffer r;
    buffer_put_char(r, SSH_AGENTC_SIGN_REQUEST);
    buffer_put_string(r, blob.data(), static_cast<uint32_t>(blob.size()));
    buffer_put_cstring(r, "the DigestInfo the agent hands over");
    buffer_put_int(r, 0);
    WireBuffer answer = serve(r);
    if (buffer_get_char(answer) != SSH_AGENT_SIGN_RESPONSE) return;
    const SecureBytes signature = buffer_get_string(answer);
    fuzz_expect(signature.size() <= static_cast<size_t>(RSA_size(key->rsa.get())),
                "no signature longer than the modulus");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    static const bool ready = pkcs11_setup() == 0;
    (void)ready;
    FakeProviderScriptFn script = script_setter();
    script(data, size);
    WireBuffer answer = serve(provider_request(SSH_AGENTC_ADD_SMARTCARD_KEY));
    const int number = buffer_get_char(answer);
    fuzz_expect(number == SSH_AGENT_IDENTITIES_ANSWER || number == SSH_AGENT_FAILURE, "a key list or failure");
    if (number == SSH_AGENT_IDENTITIES_ANSWER) {
        const uint32_t n = buffer_get_int(answer);
        for (uint32_t i = 0; i < n; ++i) {
            const SecureBytes blob = buffer_get_string(answer);
            buffer_get_string(answer);
            if (i < 4) sign_with(blob);
        }
    }
    WireBuffer removed = serve(provider_request(SSH_AGENTC_REMOVE_SMARTCARD_KEY));
    fuzz_expect(buffer_get_char(removed) == (number == SSH_AGENT_IDENTITIES_ANSWER ? SSH_AGENT_SUCCESS : SSH_AGENT_FAILURE),
                "the delete unloads what the add loaded");
    script(nullptr, 0);
    return 0;
}
