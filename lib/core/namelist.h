// Comma-separated algorithm name lists: the walk over their names (shared
// by every list validator) and the check with debug lines that the cipher,
// MAC and key exchange validators share.
#pragma once

#include <string>
#include <string_view>

// Calls visit(name) for each name of the list in order while it returns
// true. An empty name ends the walk as if the list ended there. Returns
// false when visit refused a name.
template <typename Visit>
bool name_list_walk(std::string_view list, Visit&& visit) {
    std::string_view::size_type start = 0;
    while (start <= list.size()) {
        auto comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        const std::string name(list.substr(start, comma - start));
        if (name.empty()) break;
        if (!visit(name)) return false;
        start = comma + 1;
    }
    return true;
}

// What a list check calls its names in its debug lines: "bad <bad> NAME
// [LIST]" for a refused name, "<each> ok: NAME [LIST]" for an accepted one
// and "<all> ok: [LIST]" once every name passed.
struct NameListLabels {
    const char* bad;
    const char* each;
    const char* all;
};

// 1 when accepts(name) holds for every name of the list; 0 for a null or
// empty list or at the first refused name.
int name_list_valid(const char* list, const NameListLabels& labels,
                    bool (*accepts)(const std::string& name));
