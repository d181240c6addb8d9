/*
 * Accepts a key exchange list only when its names match entries of kex_known_names exactly, case
 * included.
 */
#include "kex.h"

#include <string>

#include "logging.h"
#include "namelist.h"

namespace {

bool kex_name_known(const std::string& name) {
    for (const char* known : kex_known_names)
        if (name == known) return true;
    return false;
}

}  // namespace

int kex_list_valid(const char* list) {
    // An empty list is refused here, since it would leave nothing to negotiate.
    if (list == nullptr || *list == '\0') return 0;
    const bool valid = name_list_walk(list, [list](const std::string& name) {
        if (!kex_name_known(name)) {
            debug1("bad kex alg %s [%s]", name.c_str(), list);
            return false;
        }
        debug3("kex ok: %s [%s]", name.c_str(), list);
        return true;
    });
    if (!valid) return 0;
    debug3("kex algs ok: [%s]", list);
    return 1;
}
