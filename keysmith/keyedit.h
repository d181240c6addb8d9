// Changing an existing private key file (its passphrase, the comment of a
// protocol-1 key) and printing the public key of a private key file.
#pragma once

#include "settings.h"

// -p: asks for the old passphrase only when the empty one does not open the
// key. Returns the exit status.
int change_key_passphrase(KeysmithSettings& settings);
// -c: only protocol-1 keys keep a comment in their private key file; the
// public key file is rewritten with the new comment.
int change_key_comment(KeysmithSettings& settings);
// -y: the public key text of the private key file on standard output.
int print_public_of_private(KeysmithSettings& settings);
