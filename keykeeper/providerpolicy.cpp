#include "providerpolicy.h"

#include <climits>
#include <cstdlib>

#include "patterns.h"

std::string provider_patterns = "/usr/lib/*,/usr/local/lib/*";

std::optional<std::string> resolved_provider_path(const std::string& path) {
    char resolved[PATH_MAX];
    if (path.find('\0') != std::string::npos || !realpath(path.c_str(), resolved)) return std::nullopt;
    return std::string(resolved);
}

bool provider_allowed(const std::string& resolved) {
    return pattern_list_match(resolved.c_str(), provider_patterns.data(), provider_patterns.size(), false) == 1;
}
