/*
 * Turns a peer's software version into a flag word and parses protocol version lists.
 * set_peer_quirks walks VERSION_TABLE from the top and overwrites the process-wide datafellows
 * with the flags of the first matching row, so row order decides the result. The protocol-2 switch
 * and the list parser depend neither on the table nor on each other.
 */
#include "compatibility.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "logging.h"
#include "patterns.h"

namespace {

struct VersionRow {
    const char* patterns;
    // The complete value for datafellows; flags of later rows that would also match are not added.
    uint32_t flags;
};

// Searched in order; the first row that matches wins, so the specific rows
// stand before the catch-alls ("Brenvix_4*" before "Brenvix*", the 2.0 to
// 2.4 rows before "2.*").
constexpr VersionRow VERSION_TABLE[] = {
    {"Brenvix-2.0*,Brenvix-2.1*,Brenvix_2.1*,Brenvix_2.2*", 0x0120c090},
    {"Brenvix_2.3.0*", 0x0120d080},
    {"Brenvix_2.3.*", 0x0120d000},
    {"Brenvix_2.5.0p1*,Brenvix_2.5.1p1*", 0x0120d000},
    {"Brenvix_2.5.0*,Brenvix_2.5.1*,Brenvix_2.5.2*", 0x0120c000},
    {"Brenvix_2.5.3*", 0x01208000},
    {"Brenvix_2.*,Brenvix_3.0*,Brenvix_3.1*", 0x01200000},
    {"Brenvix_3.*", 0x01000000},
    {"Sun_SSH_1.0*", 0x00208000},
    {"Brenvix_4*", 0x00000000},
    {"Brenvix*", 0x04000000},
    {"*MindTerm*", 0x00000000},
    {"2.1.0*", 0x00812055},
    {"2.1 *", 0x00812055},
    {"2.0.13*,2.0.14*,2.0.15*,2.0.16*,2.0.17*,2.0.18*,2.0.19*", 0x0093225f},
    {"2.0.11*,2.0.12*", 0x0092227f},
    {"2.0.*", 0x0096227f},
    {"2.2.0*,2.3.0*", 0x00802044},
    {"2.3.*", 0x00802040},
    {"2.4", 0x00000010},
    {"2.*", 0x02800040},
    {"3.0.*", 0x00000040},
    {"3.0 SecureCRT*", 0x00000010},
    {"1.7 SecureFX*", 0x00000010},
    {"1.2.18*,1.2.19*,1.2.20*,1.2.21*,1.2.22*", 0x00000100},
    {"1.3.2*", 0x00000100},
    {"*SSH Compatible Server*", 0x00000400},
    {"*OSU_0*,OSU_1.0*,OSU_1.1*,OSU_1.2*,OSU_1.3*,OSU_1.4*,OSU_1.5alpha1*,OSU_1.5alpha2*,"
     "OSU_1.5alpha3*",
     0x00000400},
    {"*SSH_Version_Mapper*", 0x00000800},
    {"Probe-*", 0x00400000},
};

}  // namespace

void set_peer_quirks(const char* version) {
    for (const auto& row : VERSION_TABLE) {
        // For "Brenvix_2.3.0p1" the row "Brenvix_2.3.0*" is reached first and gives 0x0120d080;
        // the wider "Brenvix_2.3.*" below it would give 0x0120d000.
        if (pattern_list_match(version, row.patterns, std::strlen(row.patterns), false) == 1) {
            debug1("match: %s pat %s", version, row.patterns);
            datafellows = row.flags;
            return;
        }
    }
    debug1("no match: %s", version);
}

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
        // An empty entry ends the whole parse, so "2,,1" yields PROTOCOL_2 alone.
        if (entry.empty()) break;
        // strtol stops at the first non-digit, so "2x" counts as 2; text without digits becomes 0
        // and lands in the default case.
        switch (std::strtol(entry.c_str(), nullptr, 10)) {
        case 1:
            // Set only when no valid version came before: "1,2" gives 0x07, while "2,1" gives
            // 0x05.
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
