#include "smartcard.h"

#include <vector>

#include "constraints.h"
#include "identities.h"
#include "logging.h"
#include "providerpolicy.h"
#include "requestframes.h"
#include "tokenclient.h"
#include "tokenhelper.h"

void process_add_smartcard_key(AgentSocket& entry) {
    WireBuffer& request = entry.request;
    const std::string provider = buffer_get_text(request);
    const SecureBytes pin_bytes = buffer_get_string(request);
    const SecureString pin(bytes_view(pin_bytes.data(), pin_bytes.size()));
    Constraints constraints;
    if (!read_constraints(request, "process_add_smartcard_key", constraints)) {
        send_status(entry, false);
        return;
    }
    const auto resolved = resolved_provider_path(provider);
    if (!resolved || !provider_allowed(*resolved)) {
        error("refusing PKCS#11 add of \"%s\": provider not allowed", provider.c_str());
        send_status(entry, false);
        return;
    }
    // The keys of a helper that is gone cannot sign any more, and a new
    // helper does not know them.
    if (helper_state() == HelperState::lost) {
        const int dropped = remove_provider_identities(nullptr);
        log_info("tokenbridge was restarted: dropped %d token keys", dropped);
    }
    std::vector<KeyPtr> keys;
    bool added = false;
    if (tokenclient::pkcs11_load_provider(*resolved, pin, keys) > 0) {
        for (KeyPtr& key : keys) {
            const int version = key_type_version(key->type);
            if (find_identity(key.get(), version)) continue;
            const size_t blob_len = version == 2 ? key_to_blob(key.get()).size() : 0;
            if (!identities_answer_fits(version, 0,
                                        identity_listing_size(*key, blob_len, provider.size()))) {
                error("process_add_smartcard_key: too many identities");
                break;
            }
            AgentIdentity& id = append_identity(std::move(key), version);
            id.provider = provider;
            id.comment = provider;
            id.expiry = constraints.expiry;
            id.needs_confirm = constraints.needs_confirm;
            added = true;
        }
    }
    send_status(entry, added);
}

void process_remove_smartcard_key(AgentSocket& entry) {
    const std::string provider = buffer_get_text(entry.request);
    buffer_get_string(entry.request);  // the PIN, not needed to unload
    remove_provider_identities(&provider);
    const auto resolved = resolved_provider_path(provider);
    if (tokenclient::pkcs11_del_provider(resolved.value_or(provider)) != 0) {
        error("process_remove_smartcard_key: pkcs11_del_provider failed");
        send_status(entry, false);
        return;
    }
    send_status(entry, true);
}
