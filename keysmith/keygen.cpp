/*
 * Creates a key pair and saves it as two files. The type and size are settled first, then the key
 * is generated in memory, and only then are the path, the overwrite question and the passphrase
 * dealt with. The settings object carries choices between these steps, and prompts fill in what it
 * lacks. The private file is written before the public one, so a failed private save returns
 * status 1 with no public file written.
 */
#include "keygen.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "buildconfig.h"
#include "exitstatus.h"
#include "fingerprint.h"
#include "inputline.h"
#include "keypath.h"
#include "keys.h"
#include "keyfiles.h"
#include "pubfile.h"
#include "logging.h"
#include "options.h"
#include "passphrases.h"
#include "randomgen.h"

namespace {

constexpr size_t USER_DIR_PATH_MAX = 4095;

// Creates the per-user directory when the key goes into it.
void make_user_dir(const KeysmithSettings& s) {
    std::string dir = s.home_dir + "/" USER_DIR;
    if (dir.size() > USER_DIR_PATH_MAX) dir.resize(USER_DIR_PATH_MAX);
    struct stat st;
    // The order of the tests matters: errno is meaningful only because stat was the last call and
    // failed. A path that does not contain the directory, a directory that exists, and a failure
    // other than ENOENT all leave without creating anything.
    if (s.identity_file.find(dir) == std::string::npos || ::stat(dir.c_str(), &st) == 0 ||
        errno != ENOENT)
        return;
    if (::mkdir(dir.c_str(), 0700) < 0)
        error("Could not create directory '%s'.", dir.c_str());
    else if (!s.quiet)
        std::printf("Created directory '%s'.\n", dir.c_str());
}

// An existing file is replaced only when the user says so.
void confirm_overwrite(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) < 0) return;
    std::printf("%s already exists.\n", path.c_str());
    std::printf("Overwrite (y/n)? ");
    std::fflush(stdout);
    std::optional<std::string> answer = read_input_line(2);
    // Only the first character counts. End of input and an empty line are taken as a refusal,
    // which ends the run with status 1.
    if (!answer || answer->empty() || ((*answer)[0] != 'y' && (*answer)[0] != 'Y'))
        keysmith_exit(1);
}

SecureString new_key_passphrase(const KeysmithSettings& s) {
    // A passphrase already in the settings suppresses the prompt, and old_passphrase wins when
    // both are set. Otherwise the loop repeats until read_new_passphrase returns a value.
    if (s.old_passphrase) return *s.old_passphrase;
    if (s.new_passphrase) return *s.new_passphrase;
    for (;;) {
        std::optional<SecureString> passphrase =
            read_new_passphrase("Enter passphrase (empty for no passphrase): ");
        if (passphrase) return std::move(*passphrase);
        std::printf("Passphrases do not match.  Try again.\n");
    }
}

}  // namespace

int generate_key_pair(KeysmithSettings& s) {
    random_stir();
    // Stored in the settings rather than in a local because prompt_key_path looks up the default
    // file by this name. Left unset, it would offer the RSA path for a GOST key.
    if (!s.key_type_name) s.key_type_name = "gost2001";
    const int named = key_type_from_name(*s.key_type_name);
    if (!key_type_known(named)) {
        std::fflush(stdout);
        std::fprintf(stderr, "unknown key type %s\n", s.key_type_name->c_str());
        return 1;
    }
    // The size asked for, or the type's default; it may pick the type (a
    // curve) among those of the same name.
    unsigned bits = s.bits;
    std::string size_fault;
    const int type = key_type_for_size(named, &bits, &size_fault);
    if (!key_type_known(type)) fatal("%s", size_fault.c_str());
    check_bits_floor(s, type);
    if (!s.quiet) std::printf("Generating public/private %s key pair.\n", s.key_type_name->c_str());

    KeyPtr private_key = key_generate(type, bits);
    if (!private_key) {
        std::fflush(stdout);
        std::fprintf(stderr, "key_generate failed\n");
        return 1;
    }
    // Derived now because the private key is released before the public file and the fingerprint
    // are produced.
    KeyPtr public_key = key_from_private(private_key.get());

    if (!s.have_identity) prompt_key_path(s, "Enter file in which to save the key");
    make_user_dir(s);
    confirm_overwrite(s.identity_file);

    SecureString passphrase = new_key_passphrase(s);
    // A given comment is cut to COMMENT_MAX characters; the user@host default is used at full
    // length.
    std::string comment = s.new_comment ? s.new_comment->substr(0, COMMENT_MAX)
                                        : s.user_name + "@" + s.hostname;
    if (!key_save_private(private_key.get(), s.identity_file.c_str(), passphrase.view(), comment)) {
        std::fprintf(stderr, "Saving the key failed: %s.\n", s.identity_file.c_str());
        return 1;
    }
    passphrase = SecureString();
    private_key.reset();
    random_stir();
    if (!s.quiet) std::printf("Your identification has been saved in %s.\n", s.identity_file.c_str());

    save_public_key_file(s, *public_key, comment);
    if (!s.quiet) {
        std::printf("Your public key has been saved in %s.\n", s.identity_file.c_str());
        std::printf("The key fingerprint is:\n");
        std::printf("%s %s\n", key_fingerprint(public_key.get(), FP_DIGEST_MD5, FP_REP_HEX).c_str(),
                    visible_line(comment).c_str());
        std::printf("The key's randomart image is:\n");
        std::printf("%s\n",
                    key_fingerprint(public_key.get(), FP_DIGEST_MD5, FP_REP_RANDOMART).c_str());
    }
    return 0;
}
