// Build constants shared by all six programs: the domain of the suite's
// extension names and the installation paths (set at configure time).
#pragma once

#define EXT_DOMAIN "brenvix.example"
#define EXT_DOMAIN_ORG "brenvix.example.org"

// The suite's name; its version, SUITE_VERSION, is the project version that
// the build defines.
#define SUITE_NAME "dorvak-brenvix"

#ifndef DORVAK_PREFIX
#define DORVAK_PREFIX "/opt/dorvak"
#endif
#ifndef DORVAK_SYSCONFDIR
#define DORVAK_SYSCONFDIR DORVAK_PREFIX "/etc"
#endif
#ifndef DORVAK_HELPER_DIR
#define DORVAK_HELPER_DIR DORVAK_PREFIX "/lib/dorvak-brenvix"
#endif

// System files: host keys and the system-wide client configuration.
#define SSHDIR DORVAK_SYSCONFDIR "/ssh"
// The folder of the agent's PKCS#11 helper program.
#define HELPER_DIR DORVAK_HELPER_DIR

// The per-user directory in the home directory.
#define USER_DIR ".wyrk"
