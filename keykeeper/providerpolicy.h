// Which PKCS#11 provider libraries the agent lets its helper load. Anyone
// who reaches the agent's socket can name a library, and loading one runs
// its code, so only libraries whose resolved path matches the pattern list
// are taken.
#pragma once

#include <optional>
#include <string>

// A comma-separated pattern list with "!" negation; the system library
// folders unless keykeeper -P replaced it.
extern std::string provider_patterns;

// The path with symbolic links and ".." resolved; none when it does not
// resolve. The helper loads (and unloads) providers by this path, the one
// that was checked, so that a link changed after the check loads nothing
// else.
std::optional<std::string> resolved_provider_path(const std::string& path);
// True when the pattern list admits the resolved path.
bool provider_allowed(const std::string& resolved);
