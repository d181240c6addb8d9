#include "options.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "keys.h"
#include "startup.h"
#include "utilities.h"

namespace {

constexpr const char OPTION_STRING[] = "AHjv46n:p:R:T:t:f:";

// The fastest -R rate taken: beyond it a scan is paced by -n alone anyway.
constexpr double RATE_MAX = 1e6;

[[noreturn]] void usage(const char* program) {
    write_scan_usage(stderr, program);
    throw ScanExit{1};
}

// 0 for the certificate types.
unsigned key_type_bit(int type) {
    for (const ScanKeyType& scan : SCAN_KEY_TYPES)
        if (scan.key_type == type) return scan.bit;
    return 0;
}

}  // namespace

void write_scan_usage(FILE* out, const char* program) {
    std::fprintf(out,
                 "usage: %s [-46AHjv] [-f file] [-n count] [-p port] [-R rate] [-T timeout]\n"
                 "\t\t   [-t type]"
                 " [host | addrlist namelist] ...\n",
                 program);
}

unsigned parse_scan_key_types(const char* list) {
    unsigned bits = 0;
    const std::string text(list);
    std::string::size_type start = 0;
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string name = text.substr(start, comma - start);
        start = comma + 1;
        if (name.empty()) continue;
        const int type = key_type_from_name(name);
        if (!key_type_known(type)) fatal("unknown key type %s", name.c_str());
        bits |= key_type_bit(type);
    }
    return bits;
}

void parse_scan_options(int argc, char** argv, const char* program, ScanSettings& settings) {
    if (argc <= 1) usage(program);
    optind = 1;
    int opt;
    while ((opt = ::getopt(argc, argv, OPTION_STRING)) != -1) {
        switch (opt) {
        case 'A':
            settings.scan_standard_algorithms = true;
            break;
        case 'H':
            settings.scan_hash_names = true;
            break;
        case 'j':
            settings.scan_json = true;
            break;
        case 'v':
            if (settings.log_level < LOG_LEVEL_DEBUG1)
                settings.log_level = LOG_LEVEL_DEBUG1;
            else if (settings.log_level < LOG_LEVEL_DEBUG3)
                ++settings.log_level;
            else
                fatal("Too high debugging level.");
            break;
        case '4':
            settings.scan_family = AF_INET;
            break;
        case '6':
            settings.scan_family = AF_INET6;
            break;
        case 'p':
            settings.scan_port = parse_port(optarg);
            if (settings.scan_port <= 0) {
                std::fprintf(stderr, "Bad port '%s'\n", optarg);
                throw ScanExit{1};
            }
            break;
        case 'n': {
            const char* errstr = nullptr;
            settings.scan_max_connections = static_cast<int>(parse_bounded_number(optarg, 1, INT_MAX, &errstr));
            if (errstr != nullptr) {
                std::fprintf(stderr, "Bad connection count '%s'\n", optarg);
                throw ScanExit{1};
            }
            break;
        }
        case 'R': {
            char* end = nullptr;
            settings.scan_rate = std::strtod(optarg, &end);
            if (end == optarg || *end != '\0' || !(settings.scan_rate > 0) || settings.scan_rate > RATE_MAX) {
                std::fprintf(stderr, "Bad rate '%s'\n", optarg);
                throw ScanExit{1};
            }
            break;
        }
        case 'T':
            settings.scan_timeout = parse_time_interval(optarg);
            if (settings.scan_timeout <= 0) {
                std::fprintf(stderr, "Bad timeout '%s'\n", optarg);
                usage(program);
            }
            break;
        case 't':
            settings.scan_key_types = parse_scan_key_types(optarg);
            break;
        case 'f':
            settings.host_files.emplace_back(optarg);
            break;
        default:
            usage(program);
        }
    }
    for (int i = optind; i < argc; ++i) settings.hosts.emplace_back(argv[i]);
    if (settings.host_files.empty() && settings.hosts.empty()) usage(program);
}
