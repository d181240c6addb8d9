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
    return name_list_valid(list, {"kex alg", "kex", "kex algs"}, kex_name_known);
}
