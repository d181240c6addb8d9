/*
 * Loads private keys and gathers passphrases, ending the process itself on most failures, so
 * callers mainly handle success. Loading tries the empty passphrase first, and the loader's
 * failure reason decides whether a second try with a given or typed one follows. Typed answers
 * come through one helper, which turns end of input into an exit.
 */
#include "passphrases.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "exitstatus.h"
#include "keyfiles.h"
#include "prompts.h"
#include "unique_fd.h"
#include "utilities.h"

namespace {

// The user's answer; ending the input instead ends the run before anything
// is written.
SecureString ask(const char* prompt) {
    std::optional<SecureString> answer = read_secret(prompt);
    if (!answer) {
        report_secret_aborted();
        keysmith_exit(1);
    }
    return std::move(*answer);
}

}  // namespace

KeyPtr load_private_asking(const char* path, const std::optional<SecureString>& given,
                           const char* prompt, SecureString* used, std::string* comment) {
    // A file that cannot be read is not a question of its passphrase.
    if (const int err = readable_file_error(path)) {
        errno = err;
        std::perror(path);
        keysmith_exit(1);
    }
    SecureString passphrase;
    // If the loader gives no reason, the failure counts as damage: no prompt, and null for the
    // caller.
    KeyLoadFailure why = KeyLoadFailure::damaged;
    KeyPtr key = key_load_private(path, passphrase.view(), comment, &why);
    // Only an encrypted file is a question of its passphrase.
    if (!key && why == KeyLoadFailure::wrong_passphrase) {
        // There is one retry only; a wrong `given` does not fall back to the prompt.
        passphrase = given ? *given : ask(prompt);
        key = key_load_private(path, passphrase.view(), comment, &why);
    }
    if (!key && (why == KeyLoadFailure::unsupported_format || why == KeyLoadFailure::wrong_passphrase)) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", path,
                     why == KeyLoadFailure::wrong_passphrase ? "incorrect passphrase" : "unsupported key format");
        keysmith_exit(1);
    }
    // Moved only after a successful load, so on failure *used keeps its old value.
    if (key && used) *used = std::move(passphrase);
    return key;
}

KeyPtr load_private_interactive(const KeysmithSettings& s, const char* path) {
    return load_private_asking(path, s.old_passphrase, "Enter passphrase: ", nullptr, nullptr);
}

std::optional<SecureString> read_new_passphrase(const char* prompt) {
    SecureString first = ask(prompt);
    SecureString second = ask("Enter same passphrase again: ");
    if (!(first == second)) return std::nullopt;
    return first;
}

SecureString read_passphrase_file(const char* path) {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        std::perror(path);
        keysmith_exit(1);
    }
    // One byte at a time, so that nothing after the line is read.
    SecureString phrase;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::perror(path);
            keysmith_exit(1);
        }
        // End of file also ends the line, so an empty file yields an empty passphrase.
        if (n == 0 || c == '\n') break;
        // Tested after the line feed: 1023 bytes and then a line feed pass, while a 1024th
        // passphrase byte is refused.
        if (phrase.size() == MAX_PASSPHRASE_FILE_LINE) {
            secure_wipe(&c, sizeof c);
            std::fprintf(stderr, "%s: passphrase longer than %zu bytes\n", path, MAX_PASSPHRASE_FILE_LINE);
            keysmith_exit(1);
        }
        phrase.push_back(c);
    }
    secure_wipe(&c, sizeof c);
    return phrase;
}
