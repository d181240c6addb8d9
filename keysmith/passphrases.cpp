#include "passphrases.h"

#include "keyfiles.h"
#include "prompts.h"

namespace {

// Without PROMPT_ALLOW_EOF the reader always answers, the empty text when
// nothing could be read.
SecureString ask(const char* prompt) {
    return read_passphrase(prompt, PROMPT_ALLOW_STDIN).value_or(SecureString());
}

}  // namespace

KeyPtr load_private_asking(const char* path, const std::optional<SecureString>& given,
                           const char* prompt, SecureString* used, std::string* comment) {
    SecureString passphrase;
    KeyPtr key = key_load_private(path, passphrase.view(), comment);
    if (!key) {
        passphrase = given ? *given : ask(prompt);
        key = key_load_private(path, passphrase.view(), comment);
    }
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
