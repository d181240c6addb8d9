#include "forwardspec.h"

#include <netdb.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "utilities.h"

namespace {

constexpr int MAX_FIELDS = 4;

// Host names longer than this cannot be looked up.
constexpr size_t MAX_HOST_NAME = NI_MAXHOST - 1;

std::string host_field(char* field) { return strip_brackets(field); }

}  // namespace

int parse_forward_spec(Forward& out, const char* text, int dynamic, int remote) {
    out = Forward{};
    std::vector<char> copy(text, text + std::strlen(text) + 1);
    char* cursor = copy.data();
    while (std::isspace(static_cast<unsigned char>(*cursor))) ++cursor;

    char* fields[MAX_FIELDS];
    int count = 0;
    while (count < MAX_FIELDS && (fields[count] = split_host_port(&cursor)) != nullptr) ++count;
    if (cursor != nullptr) count = 0;  // text left over after the last field

    Forward fwd;
    switch (count) {
    case 1:
        fwd.listen_port = parse_port(fields[0]);
        fwd.connect_host = "socks";
        break;
    case 2:
        fwd.listen_host = host_field(fields[0]);
        fwd.listen_port = parse_port(fields[1]);
        fwd.connect_host = "socks";
        break;
    case 3:
        fwd.listen_port = parse_port(fields[0]);
        fwd.connect_host = host_field(fields[1]);
        fwd.connect_port = parse_port(fields[2]);
        break;
    case 4:
        fwd.listen_host = host_field(fields[0]);
        fwd.listen_port = parse_port(fields[1]);
        fwd.connect_host = host_field(fields[2]);
        fwd.connect_port = parse_port(fields[3]);
        break;
    default:
        return 0;
    }

    if (dynamic ? (count != 1 && count != 2) : (count != 3 && count != 4)) return 0;
    if (!dynamic && fwd.connect_port <= 0) return 0;
    if (fwd.listen_port < 0 || (!remote && fwd.listen_port == 0)) return 0;
    for (const auto* host : {&fwd.listen_host, &fwd.connect_host})
        if (*host && (*host)->size() > MAX_HOST_NAME) return 0;
    out = std::move(fwd);
    return count;
}
