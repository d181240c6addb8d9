#include "hostlist.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "logging.h"
#include "unique_fd.h"

namespace {

constexpr std::string_view SEPARATORS = " \t\n";

// The line reader of one source: a buffer that starts at 16 bytes and
// doubles for every line that does not fit.
struct LineBuf {
    std::vector<char> buffer = std::vector<char>(16);
    std::string name;  // the path, or "(stdin)"
    FILE* stream = nullptr;
};

// Reads the next whole line into lb.buffer (NUL-terminated, line feed
// removed). False at the end of the source or after a logged error.
bool linebuf_next(LineBuf& lb) {
    size_t filled = 0;
    for (;;) {
        char* area = lb.buffer.data() + filled;
        const size_t room = lb.buffer.size() - filled;
        if (std::fgets(area, static_cast<int>(room), lb.stream) == nullptr) {
            if (std::ferror(lb.stream))
                error("%s: %s\n", lb.name.c_str(), std::strerror(errno));
            else if (filled > 0)
                error("%s: skipping incomplete last line\n", lb.name.c_str());
            return false;
        }
        filled += std::strlen(area);
        if (filled > 0 && lb.buffer[filled - 1] == '\n') {
            lb.buffer[filled - 1] = '\0';
            return true;
        }
        if (filled + 1 < lb.buffer.size()) {
            // Text that stops short of the buffer's end without a line feed
            // is the last line of the source, cut off.
            error("%s: skipping incomplete last line\n", lb.name.c_str());
            return false;
        }
        lb.buffer.resize(lb.buffer.size() * 2);
    }
}

}  // namespace

void read_host_source(const std::string& path, const std::function<void(std::string_view)>& take) {
    LineBuf lb;
    FilePtr owned;
    if (path == "-") {
        lb.name = "(stdin)";
        lb.stream = stdin;
    } else {
        lb.name = path;
        owned.reset(std::fopen(path.c_str(), "r"));
        if (!owned) {
            error("%s: %s\n", path.c_str(), std::strerror(errno));
            return;
        }
        lb.stream = owned.get();
    }
    while (linebuf_next(lb)) take(std::string_view(lb.buffer.data()));
    if (!owned) std::clearerr(stdin);
}

bool split_host_line(std::string_view line, HostLine& host) {
    const auto start = line.find_first_not_of(SEPARATORS);
    if (start == std::string_view::npos) return false;
    line.remove_prefix(start);
    const auto end = line.find_first_of(SEPARATORS);
    host.addresses = std::string(line.substr(0, end));
    host.output_name = end == std::string_view::npos ? std::string() : std::string(line.substr(end + 1));
    if (host.output_name.empty()) host.output_name = host.addresses;
    return true;
}

std::vector<std::string> host_line_names(std::string_view name_list) {
    std::vector<std::string> names;
    for (;;) {
        const auto comma = name_list.find(',');
        std::string_view name = name_list.substr(0, comma);
        const auto first = name.find_first_not_of(SEPARATORS);
        if (first != std::string_view::npos)
            names.emplace_back(name.substr(first, name.find_last_not_of(SEPARATORS) + 1 - first));
        if (comma == std::string_view::npos) return names;
        name_list.remove_prefix(comma + 1);
    }
}

RangeParse parse_address_range(std::string_view text, AddressRange& range) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos || text.find(',') != std::string_view::npos) return RangeParse::NONE;
    const std::string address(text.substr(0, slash));
    const std::string_view bits = text.substr(slash + 1);
    if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string_view::npos)
        return RangeParse::NONE;
    const int prefix = std::stoi(std::string(bits));
    AddressRange r;
    int width;
    if (::inet_pton(AF_INET, address.c_str(), r.first) == 1) {
        r.family = AF_INET;
        width = 32;
    } else if (::inet_pton(AF_INET6, address.c_str(), r.first) == 1) {
        r.family = AF_INET6;
        width = 128;
    } else {
        return RangeParse::NONE;
    }
    if (prefix > width) return RangeParse::NONE;
    if (prefix < (r.family == AF_INET ? RANGE_MIN_PREFIX_V4 : RANGE_MIN_PREFIX_V6)) return RangeParse::TOO_LARGE;
    // Clear the bits after the prefix.
    for (int bit = prefix; bit < width; ++bit) r.first[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
    r.count = 1u << (width - prefix);
    range = r;
    return RangeParse::RANGE;
}

std::string range_address(const AddressRange& range, uint32_t index) {
    uint8_t address[16];
    std::memcpy(address, range.first, sizeof address);
    const int last = range.family == AF_INET ? 3 : 15;
    // The range spans at most the last two bytes, which the index fills.
    const uint32_t low = ((address[last - 1] << 8) | address[last]) + index;
    address[last - 1] = static_cast<uint8_t>(low >> 8);
    address[last] = static_cast<uint8_t>(low);
    char text[INET6_ADDRSTRLEN];
    ::inet_ntop(range.family, address, text, sizeof text);
    return text;
}
