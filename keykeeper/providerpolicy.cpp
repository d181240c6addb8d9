#include "providerpolicy.h"

#include <climits>
#include <cstdlib>

#include "patterns.h"

std::string provider_patterns = "/usr/lib/*,/usr/local/lib/*";

bool provider_allowed(const std::string& path) {
    char resolved[PATH_MAX];
    if (path.find('\0') != std::string::npos || !realpath(path.c_str(), resolved)) return false;
    return pattern_list_match(resolved, provider_patterns.data(), provider_patterns.size(), false) == 1;
}
