// hostprobe's command line and host lists: options into settings, key type
// names, host lines cut into addresses and names, and the line reader of
// host-list files; the usage text and the option errors as a user sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostlist.h"
#include "logcapture.h"
#include "options.h"
#include "testutil.h"

namespace {

RunResult hostprobe(const std::vector<std::string>& args) {
    std::vector<std::string> argv{program_path("hostprobe")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

ScanSettings parsed(std::vector<std::string> args) {
    args.insert(args.begin(), "hostprobe");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ScanSettings settings;
    parse_scan_options(static_cast<int>(args.size()), argv.data(), "hostprobe", settings);
    return settings;
}

const std::string USAGE =
    "usage: hostprobe [-46AHjv] [-f file] [-n count] [-p port] [-R rate] [-T timeout]\n"
    "\t\t   [-t type] [host | addrlist namelist] ...\n";

TEST(HostprobeOptions, CommandLineErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{}, 1, USAGE},
        {{"-v", "-H"}, 1, USAGE},
        {{"-p", "0", "host"}, 1, "Bad port '0'\n"},
        {{"-p", "70000", "host"}, 1, "Bad port '70000'\n"},
        {{"-T", "0", "host"}, 1, "Bad timeout '0'\n" + USAGE},
        {{"-T", "5x", "host"}, 1, "Bad timeout '5x'\n" + USAGE},
        {{"-n", "0", "host"}, 1, "Bad connection count '0'\n"},
        {{"-n", "many", "host"}, 1, "Bad connection count 'many'\n"},
        {{"-R", "0", "host"}, 1, "Bad rate '0'\n"},
        {{"-R", "5/s", "host"}, 1, "Bad rate '5/s'\n"},
        {{"-t", "rsa,bogus", "host"}, 255, "unknown key type bogus\n"},
        {{"-vvvv", "host"}, 255, "Too high debugging level.\n"},
    };
    for (const Case& c : cases) {
        RunResult r = hostprobe(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    RunResult r = hostprobe({"-x", "host"});
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.err.size(), USAGE.size());
    EXPECT_EQ(r.err.substr(r.err.size() - USAGE.size()), USAGE);
}

TEST(HostprobeOptions, SettingsFromOptions) {
    ScanSettings s = parsed({"host"});
    EXPECT_EQ(s.scan_port, 22);
    EXPECT_EQ(s.scan_timeout, 5);
    EXPECT_EQ(s.scan_key_types, SCAN_RSA);
    EXPECT_EQ(s.scan_family, AF_UNSPEC);
    EXPECT_FALSE(s.scan_standard_algorithms);
    EXPECT_EQ(s.scan_max_connections, 0);
    EXPECT_EQ(s.scan_rate, 0);

    s = parsed({"-n", "300", "-R", "2.5", "-T", "1m30s", "-p", "2222", "-4", "-6", "-H", "-A", "-vv", "-f", "a", "-f", "-",
                "h1", "h2 name"});
    EXPECT_EQ(s.scan_timeout, 90);
    EXPECT_EQ(s.scan_max_connections, 300);
    EXPECT_EQ(s.scan_rate, 2.5);
    EXPECT_EQ(s.scan_port, 2222);
    EXPECT_EQ(s.scan_family, AF_INET6);  // the later of -4 and -6
    EXPECT_TRUE(s.scan_hash_names);
    EXPECT_TRUE(s.scan_standard_algorithms);
    EXPECT_EQ(s.log_level, LOG_LEVEL_DEBUG2);
    EXPECT_EQ(s.host_files, (std::vector<std::string>{"a", "-"}));
    EXPECT_EQ(s.hosts, (std::vector<std::string>{"h1", "h2 name"}));
    EXPECT_EQ(parsed({"-6", "-4", "h"}).scan_family, AF_INET);
}

TEST(HostprobeOptions, KeyTypeNames) {
    struct Case {
        const char* list;
        unsigned bits;
    };
    const std::vector<Case> cases = {
        {"rsa1", SCAN_RSA1},
        {"rsa,dsa", SCAN_RSA | SCAN_DSA},
        {"ssh-rsa,ssh-dss,ssh-gost2001", SCAN_RSA | SCAN_DSA | SCAN_GOST2001},
        {"gost2001", SCAN_GOST2001},
        {",rsa,,dsa,", SCAN_RSA | SCAN_DSA},
        {"ssh-rsa-cert-v00@brenvix.example", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_scan_key_types(c.list), c.bits) << c.list;
}

TEST(HostprobeHostLines, AddressListAndNameList) {
    struct Case {
        const char* line;
        bool scanned;
        std::string addresses;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"host.example", true, "host.example", "host.example"},
        {"  \t10.0.0.1,host.example   host.example,10.0.0.1", true, "10.0.0.1,host.example",
         "  host.example,10.0.0.1"},
        {"a\tname with blanks ", true, "a", "name with blanks "},
        {"a ", true, "a", "a"},
        {" \t\n ", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        HostLine host;
        ASSERT_EQ(split_host_line(c.line, host), c.scanned) << c.line;
        if (!c.scanned) continue;
        EXPECT_EQ(host.addresses, c.addresses) << c.line;
        EXPECT_EQ(host.output_name, c.name) << c.line;
    }
}

TEST(HostprobeHostLines, FileLinesLongAndIncomplete) {
    TempDir dir;
    const std::string long_line(5000, 'h');
    write_file(dir.file("hosts"), "first\n" + long_line + "\n\nlast-without-end");
    std::vector<std::string> lines;
    StderrCapture capture;
    read_host_source(dir.file("hosts"), [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, (std::vector<std::string>{"first", long_line, ""}));
    EXPECT_EQ(capture.take(), dir.file("hosts") + ": skipping incomplete last line\n\n");

    read_host_source(dir.file("missing"), [&](std::string_view) { FAIL(); });
    EXPECT_EQ(capture.take(), dir.file("missing") + ": No such file or directory\n\n");
}

}  // namespace

TEST(HostprobeHostLines, AddressRanges) {
    struct Case {
        const char* text;
        RangeParse parse;
        uint32_t count;
        const char* first;
        const char* last;
    };
    const std::vector<Case> cases = {
        {"192.0.2.7/28", RangeParse::RANGE, 16, "192.0.2.0", "192.0.2.15"},
        {"10.1.255.255/16", RangeParse::RANGE, 65536, "10.1.0.0", "10.1.255.255"},
        {"127.0.0.1/32", RangeParse::RANGE, 1, "127.0.0.1", "127.0.0.1"},
        {"2001:db8::1:ff/120", RangeParse::RANGE, 256, "2001:db8::1:0", "2001:db8::1:ff"},
        {"::1/112", RangeParse::RANGE, 65536, "::", "::ffff"},
        {"10.0.0.0/15", RangeParse::TOO_LARGE, 0, "", ""},
        {"2001:db8::/64", RangeParse::TOO_LARGE, 0, "", ""},
        {"10.0.0.0/33", RangeParse::NONE, 0, "", ""},
        {"10.0.0.0/", RangeParse::NONE, 0, "", ""},
        {"host.example/24", RangeParse::NONE, 0, "", ""},
        {"10.0.0.0/24,10.0.1.0/24", RangeParse::NONE, 0, "", ""},
    };
    for (const Case& c : cases) {
        AddressRange range;
        ASSERT_EQ(parse_address_range(c.text, range), c.parse) << c.text;
        if (c.parse != RangeParse::RANGE) continue;
        EXPECT_EQ(range.count, c.count) << c.text;
        EXPECT_EQ(range_address(range, 0), c.first) << c.text;
        EXPECT_EQ(range_address(range, range.count - 1), c.last) << c.text;
    }
}
