// A SoftHSM2 token store of one test: its own configuration file (named by
// SOFTHSM2_CONF) and token folder in a temporary directory, tokens made with
// softhsm2-util and RSA keys imported from PKCS#8 files that the openssl
// command generates.
//
// SoftHSM2 marks every token as needing login. For the tokens that need
// none, the store also offers OPEN_TOKEN_MODULE, a small provider in front
// of SoftHSM2 that shows the one token named by OPEN_TOKEN_LABEL without the
// login flag and logs into it itself with OPEN_TOKEN_PIN (see
// tests/provider/opentoken.cpp). Both variables are part of env(). Both
// modules are the one SoftHSM2 library underneath, which a process can
// initialise only once: loaded together into one process, the second fails.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testutil.h"

constexpr const char* SOFTHSM_MODULE = SOFTHSM_MODULE_PATH;
// The provider in front of SoftHSM2 that opens one token without login.
constexpr const char* OPEN_TOKEN_MODULE = OPEN_TOKEN_MODULE_PATH;
// A shared library without the PKCS#11 entry point.
constexpr const char* NOT_A_PROVIDER_MODULE = NOT_A_PROVIDER_MODULE_PATH;

// One key imported into a token; pem_path is its private key (PKCS#8 PEM),
// for the independent oracles.
struct TokenKeyFile {
    std::string token;
    std::string label;
    std::string id_hex;
    std::string pem_path;
};

class SoftHsm {
public:
    SoftHsm();
    ~SoftHsm();
    SoftHsm(const SoftHsm&) = delete;
    SoftHsm& operator=(const SoftHsm&) = delete;

    const std::string& dir() const { return dir_.path(); }
    const std::string& conf_path() const { return conf_; }
    // The environment a program needs to see this store (for RunOptions::env).
    std::map<std::string, std::string> env() const;
    // Points this process at the store too, for providers loaded in process;
    // the previous values come back when the store goes.
    void use_in_process();

    // A new token in the next free slot, its user PIN `pin`.
    void init_token(const std::string& label, const std::string& pin,
                    const std::string& so_pin = "87654321");
    // Makes the token named by label the one that OPEN_TOKEN_MODULE opens
    // without login (logging in itself with `pin`).
    void set_open_token(const std::string& label, const std::string& pin);
    // A new RSA key of `bits` bits imported into the token.
    TokenKeyFile import_rsa_key(const std::string& token, const std::string& label,
                                const std::string& id_hex, const std::string& pin,
                                unsigned bits = 2048);
    // An existing PKCS#8 PEM private key imported into the token.
    void import_key_file(const std::string& pk8_path, const std::string& token,
                         const std::string& label, const std::string& id_hex,
                         const std::string& pin);

private:
    TempDir dir_;
    std::string conf_;
    std::string open_label_, open_pin_;
    std::map<std::string, std::optional<std::string>> saved_env_;  // none: was unset
    bool in_process_ = false;
};

// The usual store of the token tests: token "locked" (PIN LOCKED_PIN) with
// one key and token "open" (PIN OPEN_PIN, opened without login through
// OPEN_TOKEN_MODULE) with one key; both keys are RSA of `bits` bits.
constexpr const char* LOCKED_PIN = "1111";
constexpr const char* OPEN_PIN = "2222";
struct TwoTokens {
    explicit TwoTokens(unsigned bits = 2048);
    SoftHsm hsm;
    TokenKeyFile locked_key;
    TokenKeyFile open_key;
};
