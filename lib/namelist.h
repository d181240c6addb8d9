// The walk over comma-separated algorithm name lists that the name-list
// validators share.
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
