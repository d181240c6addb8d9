// Which PKCS#11 provider libraries the agent lets its helper load. Anyone
// who reaches the agent's socket can name a library, and loading one runs
// its code, so only libraries whose resolved path matches the pattern list
// are taken.
#pragma once

#include <string>

// A comma-separated pattern list with "!" negation; the system library
// folders unless keykeeper -P replaced it.
extern std::string provider_patterns;

// True when the path resolves (symbolic links and ".." followed) to a file
// that the pattern list admits.
bool provider_allowed(const std::string& path);
