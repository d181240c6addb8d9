#include "namelist.h"

#include "logging.h"

int name_list_valid(const char* list, const NameListLabels& labels,
                    bool (*accepts)(const std::string& name)) {
    if (list == nullptr || *list == '\0') return 0;
    const bool valid = name_list_walk(list, [&](const std::string& name) {
        if (!accepts(name)) {
            debug1("bad %s %s [%s]", labels.bad, name.c_str(), list);
            return false;
        }
        debug3("%s ok: %s [%s]", labels.each, name.c_str(), list);
        return true;
    });
    if (!valid) return 0;
    debug3("%s ok: [%s]", labels.all, list);
    return 1;
}
