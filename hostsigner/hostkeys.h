// The machine's host keys: their files, opened while the program may still
// read them, and the search for the one a request names.
#pragma once

#include <array>

#include "buildconfig.h"
#include "keys.h"
#include "unique_fd.h"

// The files in the system folder, in the order in which they are opened and
// searched.
constexpr std::array<const char*, 5> host_key_names = {
    "ssh_host_gost2001_key",
    "ssh_host_rsa_key",
    "ssh_host_dsa_key",
    "ssh_host_ed25519_key",
    "ssh_host_ecdsa_key",
};

using HostKeyFiles = std::array<UniqueFd, host_key_names.size()>;
using HostKeys = std::array<KeyPtr, host_key_names.size()>;

// Opens every host key file read-only; a file that cannot be opened is left
// invalid.
HostKeyFiles open_host_key_files();
bool any_open(const HostKeyFiles& files);
// Loads a PEM private key from each open file, closing them all.
HostKeys load_host_keys(HostKeyFiles& files);
bool any_loaded(const HostKeys& keys);
// The first loaded key whose public part equals `wanted`, or nullptr.
const Key* find_host_key(const HostKeys& keys, const Key& wanted);
