#include "agentcommands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fingerprint.h"
#include "keytext.h"
#include "logging.h"
#include "prompts.h"

int list_identities(AgentConnection& connection, bool fingerprints, int digest) {
    bool listed = false;
    for (int version = 1; version <= 2; version++) {
        std::string comment;
        for (KeyPtr key = agent_first_identity(connection, &comment, version);
             key || connection.remaining > 0;
             key = agent_next_identity(connection, &comment, version)) {
            if (!key) continue;  // a blob this build cannot read
            listed = true;
            if (fingerprints) {
                std::printf("%u %s %s (%s)\n", key_size_bits(key.get()),
                            key_fingerprint(key.get(), digest, fingerprint_default_rep(digest)).c_str(),
                            visible_line(comment).c_str(), key_type_label(key.get()));
            } else {
                if (!key_write(key.get(), stdout)) std::fprintf(stderr, "key_write failed");
                std::printf(" %s\n", visible_line(comment).c_str());
            }
        }
    }
    if (!listed) {
        // A locked agent lists no keys; say which it is.
        if (agent_reports_locked(connection))
            std::printf("The agent is locked.\n");
        else
            std::printf("The agent has no identities.\n");
        return 1;
    }
    return 0;
}

int delete_all(AgentConnection& connection) {
    // An agent without protocol-1 keys may refuse protocol-1 requests
    // altogether: their outcome counts only when it held such keys.
    const bool held_v1 = agent_count_identities(connection, 1) > 0;
    const bool removed_v1 = !held_v1 || agent_remove_all(connection, 1);
    const bool removed_v2 = agent_remove_all(connection, 2);
    if (removed_v1 && removed_v2) {
        std::fprintf(stderr, "All identities removed.\n");
        return 0;
    }
    std::fprintf(stderr, "Failed to remove all identities.\n");
    return 1;
}

int lock_agent(AgentConnection& connection, bool lock) {
    const char* un = lock ? "" : "un";
    // Ending the input at either prompt sends nothing.
    const std::optional<SecureString> password = read_secret("Enter lock password: ");
    std::optional<SecureString> again;
    if (password && lock) again = read_secret("Again: ");
    if (!password || (lock && !again)) {
        report_secret_aborted();
        return 1;
    }
    if (lock && !(*again == *password)) {
        std::fprintf(stderr, "Passwords do not match.\n");
        std::fprintf(stderr, "Failed to %slock agent.\n", un);
        return 1;
    }
    if (agent_lock(connection, lock, password->view())) {
        std::fprintf(stderr, "Agent %slocked.\n", un);
        return 0;
    }
    std::fprintf(stderr, "Failed to %slock agent.\n", un);
    return 1;
}

int update_card(AgentConnection& connection, const FeedSettings& settings) {
    const int add = !settings.deleting;
    struct stat st;
    if (add && stat(settings.provider, &st) != 0) {
        // Nothing to ask a PIN for.
        std::fprintf(stderr, "%s: %s\n", settings.provider, std::strerror(errno));
        std::fprintf(stderr, "Could not add card: %s\n", settings.provider);
        return 1;
    }
    // Removal needs no PIN: an empty one is sent.
    std::optional<SecureString> pin = SecureString();
    if (add) pin = read_secret("Enter passphrase for PKCS#11: ");
    if (!pin) {
        report_secret_aborted();
        return 1;
    }
    if (agent_update_provider(connection, add, settings.provider, pin->view(), settings.lifetime,
                              settings.confirm)) {
        std::fprintf(stderr, "Card %s: %s\n", add ? "added" : "removed", settings.provider);
        return 0;
    }
    std::fprintf(stderr, "Could not %s card: %s\n", add ? "add" : "remove", settings.provider);
    return 1;
}
