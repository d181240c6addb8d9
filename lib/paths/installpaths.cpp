// The system folders a program uses, fixed when it is linked. This file is
// compiled once for the configured installation (the programs that are
// installed) and once for the build's private test prefix (the copies of the
// programs that tests run, and the tests themselves), so that nothing a test
// runs can reach the installation's files, and no environment or option can
// move the folders of an installed program (hostsigner is set-user-id).
#include "buildconfig.h"

#ifndef DORVAK_SYSCONFDIR
#error "DORVAK_SYSCONFDIR is set by the build"
#endif
#ifndef DORVAK_HELPER_DIR
#error "DORVAK_HELPER_DIR is set by the build"
#endif

const char* system_ssh_dir() { return DORVAK_SYSCONFDIR "/ssh"; }

std::string system_ssh_file(const char* name) { return std::string(system_ssh_dir()) + "/" + name; }

const char* helper_dir() { return DORVAK_HELPER_DIR; }
