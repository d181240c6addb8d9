// The greeting step's pieces: the server's line as the byte reader keeps
// it, the parse of the version line, which protocol versions serve which
// key type, and the scanner's own version lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "greeting.h"
#include "proto1.h"

namespace {

struct Fed {
    std::string line;
    LineProgress end = LineProgress::PARTIAL;
    size_t used = 0;  // bytes taken before the line ended
};

Fed feed(const std::string& bytes) {
    Fed f;
    for (char b : bytes) {
        ++f.used;
        f.end = greeting_feed(f.line, b);
        if (f.end != LineProgress::PARTIAL) break;
    }
    return f;
}

TEST(HostprobeGreeting, LinesAsTheReaderKeepsThem) {
    Fed f = feed("SSH-2.0-x\r\nKEXINIT");
    EXPECT_EQ(f.end, LineProgress::COMPLETE);
    EXPECT_EQ(f.line, "SSH-2.0-x\n\n");  // a carriage return is kept as a line feed
    EXPECT_EQ(f.used, 11u);              // nothing after the line is taken

    f = feed("SSH-2.0-a\rb\n");
    EXPECT_EQ(f.end, LineProgress::COMPLETE);
    EXPECT_EQ(f.line, "SSH-2.0-a\nb\n");

    f = feed(std::string(255, 'v') + "\n");
    EXPECT_EQ(f.end, LineProgress::COMPLETE);
    f = feed(std::string(256, 'v') + "\n");
    EXPECT_EQ(f.end, LineProgress::FULL);
    EXPECT_EQ(f.used, GREETING_LINE_MAX);
}

TEST(HostprobeGreeting, VersionLines) {
    struct Case {
        const char* line;  // as kept, the final line feed removed
        int major;
        int minor;
        bool has_version;
        const char* version;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"SSH-2.0-x\n", 2, 0, true, "x", "SSH-2.0-x"},
        {"SSH-1.99-Brenvix_4.0 extra", 1, 99, true, "Brenvix_4.0 extra", "SSH-1.99-Brenvix_4.0 extra"},
        {"SSH-1.5-", 1, 5, false, "", "SSH-1.5-"},
        {"SSH-2.0-\nrest", 2, 0, false, "", "SSH-2.0-"},
        {"SSH-x.0-y", 0, 0, false, "", "SSH-x.0-y"},
        {"SSH-2", 0, 0, false, "", "SSH-2"},
    };
    for (const Case& c : cases) {
        const Greeting g = parse_greeting(c.line);
        EXPECT_EQ(g.major, c.major) << c.line;
        EXPECT_EQ(g.minor, c.minor) << c.line;
        EXPECT_EQ(g.has_version, c.has_version) << c.line;
        EXPECT_EQ(g.version, c.version) << c.line;
        EXPECT_EQ(g.shown, c.shown) << c.line;
    }
}

TEST(HostprobeGreeting, ProtocolVersionsPerKeyType) {
    struct Case {
        const char* line;
        bool rsa1;
        bool proto2;
    };
    const std::vector<Case> cases = {
        {"SSH-1.99-x", true, true},
        {"SSH-1.5-x", true, false},
        {"SSH-2.0-x", false, true},
        {"SSH-2.1-x", false, true},
        {"SSH-3.0-x", false, false},
        {"SSH-garbage", false, false},
    };
    for (const Case& c : cases) {
        const Greeting g = parse_greeting(c.line);
        EXPECT_EQ(greeting_supports(g, SCAN_RSA1), c.rsa1) << c.line;
        for (unsigned type : {SCAN_DSA, SCAN_RSA, SCAN_GOST2001})
            EXPECT_EQ(greeting_supports(g, type), c.proto2) << c.line;
    }
}

TEST(HostprobeGreeting, OwnVersionLines) {
    EXPECT_EQ(scanner_version_line(SCAN_RSA1), "SSH-1.5-Brenvix-hostprobe\r\n");
    for (unsigned type : {SCAN_DSA, SCAN_RSA, SCAN_GOST2001})
        EXPECT_EQ(scanner_version_line(type), "SSH-2.0-Brenvix-hostprobe\r\n");
}

TEST(HostprobeGreeting, ProtocolOneReadSizes) {
    const std::vector<std::pair<uint32_t, uint32_t>> cases = {{12, 16}, {16, 24}, {5, 8}, {23, 24}};
    for (const auto& [length, read] : cases) EXPECT_EQ(proto1_padded_length(length), read) << length;
}

}  // namespace
