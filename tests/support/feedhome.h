// A user's world for keyfeed tests: a temporary home directory that the
// password database gives the test's user (through nss_wrapper), its .wyrk
// directory, an askpass script that answers from a list and records every
// prompt, and running keyfeed there without a controlling terminal.
#pragma once

#include <string>
#include <vector>

#include "keys.h"
#include "testutil.h"

class FeedHome {
public:
    FeedHome();
    FeedHome(const FeedHome&) = delete;
    FeedHome& operator=(const FeedHome&) = delete;

    const std::string& home() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    // A path inside ~/.wyrk.
    std::string wyrk(const std::string& name) const { return dir_.file(".wyrk/" + name); }
    // A place for the agent's socket.
    std::string socket() const { return dir_.file("agent.sock"); }

    // The askpass program answers the n-th question with the n-th answer;
    // the answer "<refuse>" (or a missing one) makes it exit 1 instead.
    void set_askpass_answers(const std::vector<std::string>& answers);
    // The prompts the askpass program was given, in order.
    std::vector<std::string> askpass_prompts() const;

    // The environment of a user of this home: the password database entry,
    // SSH_AUTH_SOCK, and DISPLAY with SSH_ASKPASS once answers are set; no
    // controlling terminal. `user_known` false leaves the user's id out of
    // the password database.
    RunOptions options(const std::string& socket, bool user_known = true) const;

private:
    TempDir dir_;
    bool askpass_ = false;
};

RunResult run_keyfeed(const std::vector<std::string>& args, const RunOptions& options);

// Key files as keysmith writes them, written with the library's own saver:
// a private key file (mode 0600) and a one-line public key file.
void write_private_key(const std::string& path, const Key& key, const std::string& passphrase,
                       const std::string& comment = "");
void write_public_key(const std::string& path, const Key& key, const std::string& comment);

// The fixed RSA key of the tests as a protocol-1 key.
KeyPtr test_rsa1_key();
// A user certificate with key id "alice@example" for the public half of
// `subject`, issued by `ca`.
KeyPtr test_certificate(const Key& subject, const Key& ca);
