#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "certtime.h"
#include "fatalcheck.h"
#include "logging.h"

namespace {

class CertTime : public testing::Test {
protected:
    void SetUp() override { use_zone("UTC0"); }
    void TearDown() override { use_zone("UTC0"); }
    static void use_zone(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
};

constexpr uint64_t NOW = 1700000000;  // 2023-11-14T22:13:20Z
constexpr uint64_t DAY = 86400;

TEST_F(CertTime, IntervalsAcceptedOnTheCommandLine) {
    const struct {
        const char* arg;
        uint64_t from, to;
    } cases[] = {
        {"+52w", (NOW - 59) / 60 * 60, NOW + 52 * 7 * DAY},
        {"+1h30m", (NOW - 59) / 60 * 60, NOW + 5400},
        {"-1d:+2d", NOW - DAY, NOW + DAY},
        {"+0:+1", NOW, NOW + 1},
        {"20240102:20240103", 1704153600, 1704153600 + DAY},
        {"20240102030405:+1w", 1704164645, 1704164645 + 7 * DAY},
        {"-5m:20991231", NOW - 300, 4102358400},
    };
    for (const auto& c : cases) {
        uint64_t from = 0, to = 0;
        parse_validity_interval(c.arg, NOW, &from, &to);
        EXPECT_EQ(from, c.from) << c.arg;
        EXPECT_EQ(to, c.to) << c.arg;
    }
}

TEST_F(CertTime, RejectedIntervalsNameTheProblem) {
    const struct {
        const char* arg;
        std::string message;
    } cases[] = {
        {"+52x", "Invalid relative certificate life +52x"},
        {"+", "Invalid relative certificate life +"},
        {":20240101", "Invalid certificate life specification :20240101"},
        {"20240101:", "Invalid certificate life specification 20240101:"},
        {"20240101", "Invalid certificate life specification 20240101"},
        {"20240101:20240101", "Empty certificate validity interval"},
        {"+1d:-2d", "Empty certificate validity interval"},
        {"240101:20250101", "Invalid certificate time format 240101"},
        {"2024ab01:20250101", "Invalid certificate time 2024ab01"},
        {"20241301:20250101", "Invalid certificate time 20241301"},
        {"19690101:20250101", "Certificate time 19690101 cannot be represented"},
        {"-1x:+1d", "Invalid relative certificate time -1x"},
        {"-2000000000:+1d", "Certificate time -2000000000 cannot be represented"},
    };
    for (const auto& c : cases) {
        uint64_t from = 0, to = 0;
        EXPECT_EQ(fatal_message([&] { parse_validity_interval(c.arg, NOW, &from, &to); }), c.message)
            << c.arg;
    }
}

TEST_F(CertTime, AbsoluteTimesAreLocalTime) {
    use_zone("XYZ-2");  // two hours east of UTC
    EXPECT_EQ(parse_absolute_cert_time("20240102"), 1704153600u - 7200);
    EXPECT_EQ(format_validity_interval(1704153600 - 7200, UINT64_MAX), "after 2024-01-02T00:00:00");
}

TEST_F(CertTime, IntervalTexts) {
    EXPECT_EQ(format_validity_interval(0, UINT64_MAX), "forever");
    EXPECT_EQ(format_validity_interval(0, NOW), "before 2023-11-14T22:13:20");
    EXPECT_EQ(format_validity_interval(NOW, UINT64_MAX), "after 2023-11-14T22:13:20");
    EXPECT_EQ(format_validity_interval(1704153600, 1704164645),
              "from 2024-01-02T00:00:00 to 2024-01-02T03:04:05");
    // Past the 32-bit range the end of that range is shown.
    EXPECT_EQ(format_validity_interval(NOW, 1ull << 40),
              "from 2023-11-14T22:13:20 to 2038-01-19T03:14:07");
}

}  // namespace
