// The public key file of a key pair: "<private key file>.pub", one line of
// key text, a blank and the comment. It reaches the disk like the private key
// file, through a new file renamed over the old one once it is complete, so
// a failed write never leaves a partial file where a good one was.
#pragma once

#include <string>

#include "keys.h"
#include "settings.h"

// A new comment must keep the line one line: one holding a line feed or a
// carriage return ends the program with status 1 before anything is done.
void check_comment_line(const std::string& comment);

// Appends ".pub" to identity_file and writes the public key there (mode 0644
// under the umask). A file that cannot be created or completed ends the
// program with status 1.
void save_public_key_file(KeysmithSettings& settings, const Key& key, const std::string& comment);
