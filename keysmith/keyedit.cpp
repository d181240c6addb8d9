/*
 * Changes the passphrase or comment of a private key file, or prints its public half. Each
 * operation calls locate_key_file before it uses identity_file, then loads the key; the two that
 * change something save it back to the same path. Failures that return 1 flush standard output
 * before writing to standard error, where needed to keep the messages in order.
 */
#include "keyedit.h"

#include <cstdio>

#include "exitstatus.h"
#include "inputline.h"
#include "keypath.h"
#include "keyfiles.h"
#include "keys.h"
#include "keytext.h"
#include "logging.h"
#include "passphrases.h"
#include "pubfile.h"

int change_key_passphrase(KeysmithSettings& s) {
    locate_key_file(s);
    std::string comment;
    KeyPtr key = load_private_asking(s.identity_file.c_str(), s.old_passphrase,
                                     "Enter old passphrase: ", nullptr, &comment);
    if (!key) {
        std::fflush(stdout);
        std::fprintf(stderr, "load failed\n");
        return 1;
    }
    std::printf("Key has comment '%s'\n", visible_line(comment).c_str());

    // A passphrase from the settings is used without asking. When none can be read, the function
    // returns before the key file is touched.
    std::optional<SecureString> passphrase = s.new_passphrase;
    if (!passphrase) {
        passphrase = read_new_passphrase("Enter new passphrase (empty for no passphrase): ");
        if (!passphrase) {
            std::printf("Pass phrases do not match.  Try again.\n");
            return 1;
        }
    }
    if (!key_save_private(key.get(), s.identity_file.c_str(), passphrase->view(), comment)) {
        std::fprintf(stderr, "Saving the key failed: %s.\n", s.identity_file.c_str());
        return 1;
    }
    std::printf("Your identification has been saved with the new passphrase.\n");
    return 0;
}

int change_key_comment(KeysmithSettings& s) {
    locate_key_file(s);
    SecureString passphrase;
    std::string old_comment;
    // The old passphrase has precedence; the new one is tried only when no old one was given.
    const std::optional<SecureString>& given = s.old_passphrase ? s.old_passphrase : s.new_passphrase;
    KeyPtr key = load_private_asking(s.identity_file.c_str(), given, "Enter passphrase: ",
                                     &passphrase, &old_comment);
    if (!key) {
        std::printf("Bad passphrase.\n");
        return 1;
    }
    // The key's type is known only after loading, so a passphrase may be asked for before a key of
    // another type is turned down.
    if (key_type_version(key->type) != 1) {
        std::fflush(stdout);
        std::fprintf(stderr, "Comments are only supported for RSA1 keys.\n");
        return 1;
    }
    std::printf("Key now has comment '%s'\n", visible_line(old_comment).c_str());

    std::string comment;
    if (s.new_comment) {
        comment = s.new_comment->substr(0, COMMENT_MAX);
    } else {
        std::printf("Enter new comment: ");
        std::fflush(stdout);
        std::optional<std::string> typed = read_input_line(COMMENT_MAX);
        // End of input leaves both files as they were, while an empty line is accepted and sets an
        // empty comment.
        if (!typed) return 1;
        comment = std::move(*typed);
        check_comment_line(comment);
    }
    // The passphrase filled in by the load is used again here, so that changing the comment does
    // not change the protection. The public key file is written only after this save succeeds.
    if (!key_save_private(key.get(), s.identity_file.c_str(), passphrase.view(), comment)) {
        std::fprintf(stderr, "Saving the key failed: %s.\n", s.identity_file.c_str());
        return 1;
    }
    // Lets go of the passphrase as soon as the private key is saved, not at the end of the
    // function.
    passphrase = SecureString();
    KeyPtr public_key = key_from_private(key.get());
    save_public_key_file(s, *public_key, comment);
    std::printf("The comment in your key file has been changed.\n");
    return 0;
}

int print_public_of_private(KeysmithSettings& s) {
    locate_key_file(s);
    KeyPtr key = load_private_interactive(s, s.identity_file.c_str());
    if (!key) {
        std::fflush(stdout);
        std::fprintf(stderr, "load failed\n");
        return 1;
    }
    if (!key_write(key.get(), stdout)) {
        std::fflush(stdout);
        std::fprintf(stderr, "key_write failed");
    }
    // key_write does not end the line.
    std::printf("\n");
    return 0;
}
