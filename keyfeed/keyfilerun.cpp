#include "keyfilerun.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "certificates.h"
#include "keyfiles.h"
#include "logging.h"
#include "prompts.h"
#include "utilities.h"

namespace {

// Tried in this order, relative to the home directory.
constexpr const char* DEFAULT_IDENTITY_FILES[] = {
    ".wyrk/id_rsa",
    ".wyrk/id_dsa",
    ".wyrk/identity",
    ".wyrk/id_gost2001",
    ".wyrk/id_ed25519",
    ".wyrk/id_ecdsa",
};

class KeyFileRun {
public:
    KeyFileRun(AgentConnection& connection, const FeedSettings& settings)
        : connection_(connection), settings_(settings) {}

    // 0 when the file was handled, -1 when it failed.
    int handle(const char* path) { return settings_.deleting ? delete_file(path) : add_file(path); }
    // Whether the user ended the input at a passphrase prompt: the run stops.
    bool aborted() const { return aborted_; }

private:
    int add_file(const char* path);
    int delete_file(const char* path);
    KeyPtr load_private(const char* path, const std::string& comment);
    void add_certificate(const char* path, Key& key, const std::string& comment);
    void report_constraints() const;

    AgentConnection& connection_;
    const FeedSettings& settings_;
    // The last passphrase typed in this run; wiped when it goes.
    std::optional<SecureString> passphrase_;
    bool aborted_ = false;
};

// The owner and mode check of private key files, which reports problems
// itself; a file that cannot be read or is a directory is reported with the
// system error, before any passphrase is asked for.
bool permissions_ok(const char* path) {
    if (const int err = readable_file_error(path)) {
        errno = err;
        std::perror(path);
        return false;
    }
    const UniqueFd fd(open(path, O_RDONLY));
    if (!fd) {
        std::perror(path);
        return false;
    }
    return key_file_permissions_ok(fd.get(), path) == 1;
}

// Loads a key that the empty passphrase did not open: with the passphrase
// typed for an earlier file, then asking until the key loads or the answer is
// empty. End of input at the prompt aborts the run.
KeyPtr KeyFileRun::load_private(const char* path, const std::string& comment) {
    KeyPtr key;
    if (passphrase_) key = key_load_private(path, passphrase_->view(), nullptr);
    for (bool first = true; !key; first = false) {
        passphrase_.reset();
        char prompt[1024];
        std::snprintf(prompt, sizeof prompt,
                      first ? "Enter passphrase for %.200s: "
                            : "Bad passphrase, try again for %.200s: ",
                      visible_line(comment).c_str());
        std::optional<SecureString> answer = read_secret(prompt);
        if (!answer) {
            report_secret_aborted();
            aborted_ = true;
            return nullptr;
        }
        if (answer->empty()) return nullptr;
        passphrase_ = std::move(answer);
        key = key_load_private(path, passphrase_->view(), nullptr);
    }
    return key;
}

int KeyFileRun::add_file(const char* path) {
    if (!permissions_ok(path)) return -1;
    // The comment comes from the file itself when it keeps one (protocol-1
    // files); a loader that finds none leaves the path.
    std::string comment;
    KeyPtr key = key_load_private(path, "", &comment);
    if (comment.empty()) comment = path;
    if (!key) key = load_private(path, comment);
    if (!key) return -1;

    if (!agent_add_identity(connection_, key.get(), comment, settings_.lifetime,
                            settings_.confirm)) {
        std::fprintf(stderr, "Could not add identity: %s\n", path);
        return -1;
    }
    std::fprintf(stderr, "Identity added: %s (%s)\n", path, visible_line(comment).c_str());
    report_constraints();
    add_certificate(path, *key, comment);
    return 0;
}

void KeyFileRun::report_constraints() const {
    if (settings_.lifetime != 0)
        std::fprintf(stderr, "Lifetime set to %d seconds\n", static_cast<int>(settings_.lifetime));
    if (settings_.confirm) std::fprintf(stderr, "The user has to confirm each use of the key\n");
}

// A certificate in "<path>-cert.pub" is sent too, joined to the private key.
// Its outcome does not change the file's result.
void KeyFileRun::add_certificate(const char* path, Key& key, const std::string& comment) {
    const std::string cert_path = std::string(path) + "-cert.pub";
    const KeyPtr cert = key_load_public(cert_path.c_str(), nullptr);
    if (!cert) return;
    // Anything else in that file would give the agent a certificate it cannot
    // sign for.
    if (!key_is_certificate(cert.get()) || !key_equal_public(cert.get(), &key)) {
        error("Certificate %s is not a certificate of %s, not added", cert_path.c_str(), path);
        return;
    }
    if (key_to_certified(&key) != 0) fatal("%s: key_to_certified failed", "add_file");
    key_cert_copy(cert.get(), &key);
    const char* key_id = cert->cert->key_identity.c_str();
    if (!agent_add_identity(connection_, &key, comment, settings_.lifetime,
                            settings_.confirm)) {
        error("Certificate %s (%s) add failed", cert_path.c_str(), key_id);
        return;
    }
    std::fprintf(stderr, "Certificate added: %s (%s)\n", cert_path.c_str(), key_id);
    report_constraints();
}

int KeyFileRun::delete_file(const char* path) {
    std::string comment;
    const KeyPtr key = key_load_public(path, &comment);
    if (!key) {
        std::printf("Bad key file %s\n", path);
        return -1;
    }
    if (!agent_remove_identity(connection_, key.get())) {
        std::fprintf(stderr, "Could not remove identity: %s\n", path);
        return -1;
    }
    std::fprintf(stderr, "Identity removed: %s (%s)\n", path, visible_line(comment).c_str());
    return 0;
}

}  // namespace

int handle_key_files(AgentConnection& connection, const FeedSettings& settings,
                     char* const* files, int count) {
    KeyFileRun run(connection, settings);
    int status = 0;
    if (count > 0) {
        for (int i = 0; i < count; i++) {
            if (run.handle(files[i]) == -1) status = 1;
            if (run.aborted()) return 1;
        }
        return status;
    }
    const passwd* pw = getpwuid(getuid());
    if (!pw) {
        std::fprintf(stderr, "No user found with uid %u\n", static_cast<unsigned>(getuid()));
        return 1;
    }
    bool handled = false;
    for (const char* name : DEFAULT_IDENTITY_FILES) {
        char path[4096];
        std::snprintf(path, sizeof path, "%s/%s", pw->pw_dir, name);
        struct stat st;
        if (stat(path, &st) == -1) continue;
        handled = true;
        if (run.handle(path) == -1) status = 1;
        if (run.aborted()) return 1;
    }
    return handled ? status : 1;
}
