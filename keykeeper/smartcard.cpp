#include "smartcard.h"

#include <memory>
#include <vector>

#include "constraints.h"
#include "deferred.h"
#include "identities.h"
#include "logging.h"
#include "providerpolicy.h"
#include "requestframes.h"
#include "throttle.h"
#include "tokenclient.h"
#include "tokenhelper.h"

namespace {

// What the token lane does for an add: learn whether the helper was lost,
// then load the provider. The PIN is wiped as soon as the helper has it.
struct TokenLoad {
    std::string path;
    SecureString pin;
    bool with_pin = false;  // a login was asked for
    bool helper_lost = false;
    int count = -1;
    std::vector<KeyPtr> keys;
};

// PIN guessing: a failed add with a PIN counts as a failed login.
FailureThrottle login_throttle;

// Whether the agent holds keys of the provider library at this resolved path.
bool holds_keys_of(const std::string& resolved) {
    for (int version = 1; version <= 2; ++version)
        for (const AgentIdentity& id : table_for_version(version).identities)
            if (id.provider && resolved_provider_path(*id.provider) == resolved) return true;
    return false;
}

// The path the helper loaded a provider by: the one it resolved to when added.
std::string loaded_path(const std::string& provider) {
    return resolved_provider_path(provider).value_or(provider);
}

// Why an add gave nothing, logged at the normal level.
void log_failed_add(const TokenLoad& load, const std::string& shown) {
    if (holds_keys_of(load.path)) {
        error("refusing PKCS#11 add of \"%s\": provider already added", shown.c_str());
    } else if (load.count > 0) {
        error("refusing PKCS#11 add of \"%s\": its keys are already held", shown.c_str());
    } else if (load.with_pin) {
        const long delay = login_throttle.failed();
        error("PKCS#11 add of \"%s\" failed: wrong PIN or provider error (failed attempt %u; "
              "next attempt in %ld ms)", shown.c_str(), login_throttle.failures(), delay);
    } else {
        error("PKCS#11 add of \"%s\" failed: provider error or login needed", shown.c_str());
    }
}

// Back on the loop: the keys that are new join the identity store.
void add_loaded_keys(AgentSocket& entry, TokenLoad& load, const std::string& provider,
                     const Constraints& constraints) {
    // The keys of a helper that is gone cannot sign any more, and a new
    // helper does not know them.
    if (load.helper_lost) {
        const int dropped = remove_provider_identities(nullptr);
        log_info("tokenbridge was restarted: dropped %d token keys", dropped);
    }
    bool added = false;
    if (load.count > 0) {
        for (KeyPtr& key : load.keys) {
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
    if (added && load.with_pin) login_throttle.succeeded();
    if (!added) log_failed_add(load, visible_line(provider));
    send_status(entry, added);
}

}  // namespace

void process_add_smartcard_key(AgentSocket& entry) {
    WireBuffer& request = entry.request;
    std::string provider = buffer_get_text(request);
    auto load = std::make_shared<TokenLoad>();
    {
        const SecureBytes pin_bytes = buffer_get_string(request);
        load->pin = SecureString(bytes_view(pin_bytes.data(), pin_bytes.size()));
        load->with_pin = !pin_bytes.empty();
    }
    Constraints constraints;
    if (!read_constraints(request, "process_add_smartcard_key", constraints)) {
        send_status(entry, false);
        return;
    }
    const auto resolved = resolved_provider_path(provider);
    if (!resolved || !provider_allowed(*resolved)) {
        error("refusing PKCS#11 add of \"%s\": provider not allowed", visible_line(provider).c_str());
        send_status(entry, false);
        return;
    }
    const long wait = load->with_pin ? login_throttle.wait_ms() : 0;
    if (wait > 0) {
        error("refusing PKCS#11 add of \"%s\": PIN attempts refused for another %ld ms",
              visible_line(provider).c_str(), wait);
        send_status(entry, false);
        return;
    }
    load->path = *resolved;
    defer_reply(
        entry, WorkLane::token,
        [load] {
            load->helper_lost = helper_state() == HelperState::lost;
            load->count = tokenclient::pkcs11_load_provider(load->path, load->pin, load->keys);
            load->pin = SecureString();
        },
        [load, provider = std::move(provider), constraints](AgentSocket& reply_to) {
            add_loaded_keys(reply_to, *load, provider, constraints);
        });
}

void process_remove_smartcard_key(AgentSocket& entry) {
    const std::string provider = buffer_get_text(entry.request);
    buffer_get_string(entry.request);  // the PIN, not needed to unload
    remove_provider_identities(&provider);
    auto unloaded = std::make_shared<bool>(false);
    defer_reply(
        entry, WorkLane::token,
        [unloaded, path = loaded_path(provider)] { *unloaded = tokenclient::pkcs11_del_provider(path) == 0; },
        [unloaded](AgentSocket& reply_to) {
            if (!*unloaded) error("process_remove_smartcard_key: pkcs11_del_provider failed");
            send_status(reply_to, *unloaded);
        });
}

void unload_providers(const std::vector<std::string>& providers) {
    for (const std::string& provider : providers) {
        auto unloaded = std::make_shared<bool>(false);
        defer_task(
            WorkLane::token,
            [unloaded, path = loaded_path(provider)] { *unloaded = tokenclient::pkcs11_del_provider(path) == 0; },
            [unloaded, shown = visible_line(provider)] {
                if (*unloaded)
                    debug1("unloaded PKCS#11 provider \"%s\": its last key expired", shown.c_str());
                else
                    error("unloading PKCS#11 provider \"%s\" after its last key expired failed", shown.c_str());
            });
    }
}
