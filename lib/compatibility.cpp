#include "compatibility.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "logging.h"

uint32_t datafellows = 0;
int compat20 = 0;

void enable_protocol2_mode() {
    debug1("Enabling compatibility mode for protocol 2.0");
    compat20 = 1;
}

int parse_protocol_list(const char* text) {
    if (text == nullptr) return 0;
    int result = 0;
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string entry(rest.substr(0, comma));
        if (entry.empty()) break;
        switch (std::strtol(entry.c_str(), nullptr, 10)) {
        case 1:
            if (result == 0) result |= PROTOCOL_1_FIRST;
            result |= PROTOCOL_1;
            break;
        case 2:
            result |= PROTOCOL_2;
            break;
        default:
            log_info("ignoring bad proto spec: '%s'.", entry.c_str());
            break;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return result;
}
