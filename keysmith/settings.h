// The program-wide settings of keysmith: filled in at start-up and by the
// option parser, read by the operations (which may complete the key path).
// Every member starts with its default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "certificates.h"
#include "fingerprint.h"
#include "logging.h"
#include "secmem.h"
#include "sslhandles.h"

// Sizes of the fixed text areas (each holds one character less).
constexpr size_t IDENTITY_FILE_SIZE = 1024;
constexpr size_t HOSTNAME_SIZE = 64;
constexpr size_t MODULI_PATH_SIZE = 4096;
// Key and modulus sizes (-b) start here, except the sizes that a key type
// lists as its own (the curves').
constexpr uint32_t BITS_MIN = 768;
constexpr uint32_t BITS_MAX = 32768;
// Comments given with -C or typed at the prompt keep at most this many characters.
constexpr size_t COMMENT_MAX = 1023;

// Certificate permission flags.
constexpr uint32_t PERMIT_X11 = 0x01;
constexpr uint32_t PERMIT_AGENT = 0x02;
constexpr uint32_t PERMIT_PORTS = 0x04;
constexpr uint32_t PERMIT_PTY = 0x08;
constexpr uint32_t PERMIT_USER_RC = 0x10;
constexpr uint32_t PERMIT_ALL = 0x1f;

struct KeysmithSettings {
    std::string program;  // for messages and the usage text
    // The invoking (real) user and this machine, from start-up.
    std::string user_name;
    std::string home_dir;
    std::string hostname;

    std::string identity_file;  // -f, or prompt_key_path
    bool have_identity = false;  // the key path is given
    std::optional<std::string> key_type_name;  // -t, -d
    uint32_t bits = 0;  // 0: none given
    std::optional<SecureString> old_passphrase;  // -P, --old-passphrase-file
    std::optional<SecureString> new_passphrase;  // -N, --new-passphrase-file
    std::optional<std::string> new_comment;  // -C
    bool quiet = false;

    // Operation flags.
    bool change_passphrase = false;  // -p
    bool change_comment = false;  // -c
    bool print_fingerprint = false;  // -l
    bool print_bubblebabble = false;  // -B
    int fingerprint_digest = FP_DIGEST_MD5;  // -E: the digest -l shows
    bool find_host = false;  // -F
    bool delete_host = false;  // -R
    bool hash_hosts = false;  // -H
    bool show_cert = false;  // -L
    bool convert_to = false;  // -e, -x
    bool convert_from = false;  // -i, -X
    bool print_public = false;  // -y
    bool print_generic = false;  // -g

    // One host name shared by -F, -R and -r: the last one given wins.
    std::optional<std::string> rr_hostname;
    std::optional<std::string> pkcs11_provider;  // -D

    // Moduli (-G, -T and their parameters).
    std::string moduli_path;
    bool generate_moduli = false;  // -G
    bool screen_moduli = false;  // -T
    uint32_t memory_mb = 0;  // -M; 0: automatic
    uint32_t trials = 100;  // -a
    uint32_t generator_wanted = 0;  // -W; 0: automatic
    BignumPtr start_point;  // -S
    uint32_t workers = 0;  // -j; 0: one per available core

    // Certificates (-s and the options that shape what it issues).
    std::optional<std::string> ca_key_path;  // -s
    std::optional<std::string> cert_key_id;  // -I
    std::optional<std::string> cert_principals;  // -n
    uint32_t cert_type = CERT_TYPE_USER;  // -h: CERT_TYPE_HOST
    uint64_t cert_valid_from = 0;
    uint64_t cert_valid_to = UINT64_MAX;  // no end
    uint32_t permission_flags = PERMIT_ALL;
    std::optional<std::string> forced_command;
    std::optional<std::string> source_address;

    int log_level = LOG_LEVEL_INFO;
    // The arguments after the options (only -s takes any).
    std::vector<std::string> file_args;
};
