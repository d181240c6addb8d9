#include <gtest/gtest.h>

#include "compatibility.h"
#include "logcapture.h"
#include "logging.h"

namespace {

TEST(ProtocolList, BitsAndPreference) {
    const std::pair<const char*, int> cases[] = {
        {"1,2", 0x07}, {"2,1", 0x05}, {"2", 0x04}, {"1", 0x03},
        {"2,,1", 0x04},  // an empty entry ends the list
        {" 2", 0x04},    // read as strtol reads it
        {"2x", 0x04},    {"", 0},
    };
    for (const auto& [text, bits] : cases) EXPECT_EQ(parse_protocol_list(text), bits) << text;
    EXPECT_EQ(parse_protocol_list(nullptr), 0);
}

TEST(ProtocolList, BadEntriesAreSkippedWithOneLine) {
    StderrCapture capture;
    EXPECT_EQ(parse_protocol_list("x"), 0);
    EXPECT_EQ(capture.take(), "ignoring bad proto spec: 'x'.\n");
    EXPECT_EQ(parse_protocol_list("3,2"), 0x04);
    EXPECT_EQ(capture.take(), "ignoring bad proto spec: '3'.\n");
}

TEST(ProtocolTwoMode, SwitchesOnce) {
    EXPECT_EQ(compat20, 0);
    StderrCapture capture;
    log_init("test", LOG_LEVEL_DEBUG1, LOG_FACILITY_AUTH, 1);
    enable_protocol2_mode();
    log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_AUTH, 1);
    EXPECT_EQ(compat20, 1);
    EXPECT_EQ(capture.take(), "debug1: Enabling compatibility mode for protocol 2.0\n");
}

}  // namespace

namespace {

TEST(PeerQuirks, VersionTable) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"Brenvix-2.0.1", 0x0120c090},      {"Brenvix_2.2.0p1", 0x0120c090},
        {"Brenvix_2.3.0p1", 0x0120d080},    {"Brenvix_2.3.1", 0x0120d000},
        {"Brenvix_2.5.1p1", 0x0120d000},    // row 4 stands before row 5
        {"Brenvix_2.5.2", 0x0120c000},      {"Brenvix_2.5.3p2", 0x01208000},
        {"Brenvix_2.9p2", 0x01200000},      {"Brenvix_3.1p1", 0x01200000},
        {"Brenvix_3.9p1", 0x01000000},      {"Sun_SSH_1.0.1", 0x00208000},
        {"Brenvix_4.7p1", 0x00000000},      {"Brenvix_5.4", 0x04000000},
        {"Java MindTerm 3", 0x00000000},    {"2.1.0 SSH Secure Shell", 0x00812055},
        {"2.1 foo", 0x00812055},            {"2.0.13 (SSH Secure Shell)", 0x0093225f},
        {"2.0.12", 0x0092227f},             {"2.0.10", 0x0096227f},
        {"2.2.0", 0x00802044},              {"2.3.1", 0x00802040},
        {"2.4", 0x00000010},                {"2.4.1", 0x02800040},  // row 20 has no wildcard
        {"3.0.1", 0x00000040},
        {"3.0 SecureCRT Version 4", 0x00000010},  // row 22 needs a point after 3.0
        {"1.7 SecureFX 2", 0x00000010},     {"1.2.20", 0x00000100},
        {"1.3.2 x", 0x00000100},            {"1.0 SSH Compatible Server", 0x00000400},
        {"OSU_1.5alpha2", 0x00000400},      {"xOSU_0.1", 0x00000400},
        {"1.0 SSH_Version_Mapper", 0x00000800},
        {"Probe-1", 0x00400000},
    };
    for (const auto& [version, flags] : cases) {
        datafellows = 0xdeadbeef;
        set_peer_quirks(version);
        EXPECT_EQ(datafellows, flags) << version;
    }
}

TEST(PeerQuirks, NoMatchKeepsTheFlagsAndSaysSo) {
    StderrCapture capture;
    log_init("test", LOG_LEVEL_DEBUG1, LOG_FACILITY_AUTH, 1);
    for (const char* version : {"dropbear_0.52", "brenvix_5.4"}) {  // matching is case-sensitive
        datafellows = 0x42;
        set_peer_quirks(version);
        EXPECT_EQ(datafellows, 0x42u) << version;
    }
    set_peer_quirks("Brenvix_3.9p1");
    log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_AUTH, 1);
    EXPECT_EQ(capture.take(),
              "debug1: no match: dropbear_0.52\ndebug1: no match: brenvix_5.4\n"
              "debug1: match: Brenvix_3.9p1 pat Brenvix_3.*\n");
    datafellows = 0;
}

}  // namespace
