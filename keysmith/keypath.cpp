/*
 * Settles which key file an operation uses and leaves the result in the settings. A default is
 * looked up by key type and joined to the home directory, then a typed answer may replace it. Once
 * have_identity is set, locate_key_file skips the prompt and only checks the path.
 */
#include "keypath.h"

#include <sys/stat.h>

#include <cstdio>

#include "buildconfig.h"
#include "exitstatus.h"
#include "inputline.h"
#include "keys.h"

namespace {

// The key file under the home directory for the key type setting; none for
// types that have no key file of their own.
struct DefaultKeyFile {
    int type;
    const char* path;
};

constexpr DefaultKeyFile DEFAULT_KEY_FILES[] = {
    {KEY_RSA1, USER_DIR "/identity"},
    {KEY_RSA, USER_DIR "/id_rsa"},
    {KEY_DSA, USER_DIR "/id_dsa"},
    {KEY_GOST2001, USER_DIR "/id_gost2001"},
    {KEY_ED25519, USER_DIR "/id_ed25519"},
    {KEY_ECDSA_P256, USER_DIR "/id_ecdsa"},  // "ecdsa" names the P-256 row
};

const char* default_key_file(const KeysmithSettings& s) {
    // With no type set the RSA file is offered. A type missing from the table, such as a curve
    // other than P-256, gives null, which the prompt reports as a bad key type.
    const int type = s.key_type_name ? key_type_from_name(*s.key_type_name) : KEY_RSA;
    for (const DefaultKeyFile& file : DEFAULT_KEY_FILES)
        if (file.type == type) return file.path;
    return nullptr;
}

void set_identity_file(KeysmithSettings& s, std::string path) {
    if (path.size() >= IDENTITY_FILE_SIZE) path.resize(IDENTITY_FILE_SIZE - 1);
    s.identity_file = std::move(path);
}

}  // namespace

void prompt_key_path(KeysmithSettings& s, const char* prompt) {
    const char* name = default_key_file(s);
    if (!name) {
        std::fflush(stdout);
        std::fprintf(stderr, "bad key type\n");
        keysmith_exit(1);
    }
    // Stored before the prompt so that it can be shown there and so that an empty answer keeps it.
    set_identity_file(s, s.home_dir + "/" + name);
    std::fflush(stdout);
    std::fprintf(stderr, "%s (%s): ", prompt, s.identity_file.c_str());
    std::optional<std::string> typed = read_input_line(IDENTITY_FILE_SIZE - 1);
    if (!typed) keysmith_exit(1);
    if (!typed->empty()) set_identity_file(s, std::move(*typed));
    s.have_identity = true;
}

void locate_key_file(KeysmithSettings& s) {
    if (!s.have_identity) prompt_key_path(s, "Enter file in which the key is");
    struct stat st;
    // stat does not open the file, so one that exists but cannot be read still passes here.
    if (::stat(s.identity_file.c_str(), &st) < 0) {
        std::perror(s.identity_file.c_str());
        keysmith_exit(1);
    }
}
