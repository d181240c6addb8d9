// The connection table on its own: entries, the time-out queue in deadline
// order, expiry (a deadline equal to now stays), and recycling to the next
// address of a host.
#include <gtest/gtest.h>

#include <string>

#include "conntable.h"
#include "loopbackservers.h"

namespace {

class ConnTableTest : public ::testing::Test {
protected:
    void SetUp() override { settings.scan_port = servers.port(); }

    LoopbackServers servers{loopback_addresses(2, 80), [](int, size_t, unsigned) { ::sleep(30); }};
    ScanSettings settings;
};

TEST_F(ConnTableTest, EntriesQueueInDeadlineOrder) {
    ScanTable table(settings, 64);
    const auto& a = servers.addresses();
    const int first = conalloc(table, a[0], "one", SCAN_RSA);
    const int second = conalloc(table, a[1], "two", SCAN_DSA);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(table.ncon, 2);
    EXPECT_EQ(table.tq.head, first);
    EXPECT_EQ(table.fdcon[first].state, CONN_GREETING);
    EXPECT_EQ(table.fdcon[first].output_name, "one");

    conn_touch(table, first);  // to the tail
    EXPECT_EQ(table.tq.head, second);
    EXPECT_EQ(table.tq.tail, first);

    confree(table, second);
    EXPECT_EQ(table.ncon, 1);
    EXPECT_EQ(table.tq.head, first);
    EXPECT_EQ(table.fdcon[second].state, CONN_FREE);
    confree(table, first);
    EXPECT_EQ(table.tq.head, -1);
    EXPECT_EQ(table.ncon, 0);
}

TEST_F(ConnTableTest, ExpiryRecyclesToTheNextAddress) {
    ScanTable table(settings, 64);
    const auto& a = servers.addresses();
    const int fd = conalloc(table, a[0] + "," + a[1], "host", SCAN_GOST2001);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(table.fdcon[fd].more_addresses, a[1]);

    const timeval deadline = table.fdcon[fd].deadline;
    conn_expire(table, deadline);  // equal is not yet late
    EXPECT_EQ(table.tq.head, fd);

    timeval later = deadline;
    later.tv_usec += 1;
    conn_expire(table, later);
    ASSERT_EQ(table.ncon, 1);
    const ScanConn& next = table.fdcon[table.tq.head];
    EXPECT_EQ(next.address, a[1]);
    EXPECT_EQ(next.output_name, "host");
    EXPECT_EQ(next.key_type, SCAN_GOST2001);
    EXPECT_EQ(next.more_addresses, "");

    // The last address timing out drops the host.
    conn_expire(table, timeval{next.deadline.tv_sec + 1, 0});
    EXPECT_EQ(table.ncon, 0);
}

}  // namespace
