#include "kex.h"

#include <string>

#include "logging.h"

namespace {

bool kex_name_known(const std::string& name) {
    for (const char* known : kex_known_names)
        if (name == known) return true;
    return false;
}

}  // namespace

int kex_list_valid(const char* list) {
    if (list == nullptr || *list == '\0') return 0;
    const std::string whole = list;
    size_t start = 0;
    while (start <= whole.size()) {
        size_t comma = whole.find(',', start);
        if (comma == std::string::npos) comma = whole.size();
        const std::string name = whole.substr(start, comma - start);
        if (name.empty()) break;
        if (!kex_name_known(name)) {
            debug1("bad kex alg %s [%s]", name.c_str(), list);
            return 0;
        }
        debug3("kex ok: %s [%s]", name.c_str(), list);
        start = comma + 1;
    }
    debug3("kex algs ok: [%s]", list);
    return 1;
}
