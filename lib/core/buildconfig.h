// Build constants shared by all six programs: the domain of the suite's
// extension names and the installation paths (set when a program is linked).
#pragma once

#include <string>

#define EXT_DOMAIN "brenvix.example"
#define EXT_DOMAIN_ORG "brenvix.example.org"

// The suite's name; its version, SUITE_VERSION, is the project version that
// the build defines.
#define SUITE_NAME "dorvak-brenvix"

// The system folders, fixed when a program is linked (lib/paths): the
// installed programs have those of the configured prefix, the copies that
// tests run those of the build's private test prefix.
//
// Host keys and the system-wide client configuration.
const char* system_ssh_dir();
// The file `name` in that folder.
std::string system_ssh_file(const char* name);
// The folder of the agent's PKCS#11 helper program.
const char* helper_dir();

// The per-user directory in the home directory.
#define USER_DIR ".wyrk"
