// Passphrases of private key files: opening a key and asking for its
// passphrase only when the empty one does not open it, and choosing a new
// passphrase typed twice. Every passphrase lives in a SecureString, so each
// copy is wiped when it goes, on every path. End of input at any of these
// prompts ends the run with status 1 ("passphrase entry aborted") before
// anything is written. A key file that cannot be opened, or is a
// directory, ends it with the system error under the file's name (status 1)
// before any prompt.
#pragma once

#include <optional>
#include <string>

#include "keys.h"
#include "secmem.h"
#include "settings.h"

// Loads the private key at `path` with the empty passphrase; if the file is
// encrypted, with a copy of `given`, or without one with what the user
// answers to `prompt`. *used (when asked for) receives the passphrase that
// opened the key, the empty text when none was needed; *comment the
// loader's comment. A file in a format the suite does not read ends the run
// with "<path>: unsupported key format", a passphrase that does not open it
// with "<path>: incorrect passphrase" (status 1); null for the other
// failures (a damaged file, bad permissions), which the caller reports.
KeyPtr load_private_asking(const char* path, const std::optional<SecureString>& given,
                           const char* prompt, SecureString* used, std::string* comment);

// The common case: the -P passphrase, or "Enter passphrase: ".
KeyPtr load_private_interactive(const KeysmithSettings& settings, const char* path);

// Asks `prompt` and "Enter same passphrase again: "; none when the two
// answers differ (both are wiped).
std::optional<SecureString> read_new_passphrase(const char* prompt);

// The first line of the file at `path`, without its line feed: a passphrase
// that scripts hand over without putting it on the command line. Nothing of
// the file but that line is read, and every byte read is wiped. A file that
// cannot be read, or whose first line is longer than MAX_PASSPHRASE_FILE_LINE
// bytes, ends the run with its name and the reason (status 1).
constexpr size_t MAX_PASSPHRASE_FILE_LINE = 1023;
SecureString read_passphrase_file(const char* path);
