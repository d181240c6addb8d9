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
    EXPECT_EQ(capture.take(), "ignoring bad proto spec: 'x'.\r\n");
    EXPECT_EQ(parse_protocol_list("3,2"), 0x04);
    EXPECT_EQ(capture.take(), "ignoring bad proto spec: '3'.\r\n");
}

TEST(ProtocolTwoMode, SwitchesOnce) {
    EXPECT_EQ(compat20, 0);
    StderrCapture capture;
    log_init("test", LOG_LEVEL_DEBUG1, LOG_FACILITY_AUTH, 1);
    enable_protocol2_mode();
    log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_AUTH, 1);
    EXPECT_EQ(compat20, 1);
    EXPECT_EQ(capture.take(), "debug1: Enabling compatibility mode for protocol 2.0\r\n");
}

}  // namespace
