/*
 * Runs parse_forward_spec over two tables, one of specs it must accept and one of specs it must
 * refuse. The dynamic and remote flags choose the grammar, so the same text can pass for one kind
 * of forwarding and fail for another: "0:localhost:22" is good only with remote set. An accepted
 * spec returns its field count and fills the Forward; a refused one returns 0 and leaves no hosts
 * in it.
 */
#include <gtest/gtest.h>

#include <string>

#include "forwardspec.h"

namespace {

// The two lengths straddle the host name limit: 1024 characters pass as a listen host, 1025 are
// refused on either side.
const std::string long_host(1025, 'h');
const std::string longest_host(1024, 'h');

TEST(ParseForwardSpec, FieldsByKindOfForwarding) {
    struct Case {
        std::string text;
        int dynamic, remote;
        int fields;
        const char* listen_host;  // nullptr: none
        int listen_port;
        // A dynamic spec names no target, so the parser itself puts "socks" and port 0 here.
        const char* connect_host;
        int connect_port;
    };
    const Case cases[] = {
        {"8080:localhost:80", 0, 0, 3, nullptr, 8080, "localhost", 80},
        {"  127.0.0.1:8080:localhost:80", 0, 0, 4, "127.0.0.1", 8080, "localhost", 80},
        {"[::1]:8080:[fe80::1]:80", 0, 0, 4, "::1", 8080, "fe80::1", 80},
        {"1080", 1, 0, 1, nullptr, 1080, "socks", 0},
        {"[::1]:1080", 1, 0, 2, "::1", 1080, "socks", 0},
        {"0:localhost:22", 0, 1, 3, nullptr, 0, "localhost", 22},
        {longest_host + ":8080:h:80", 0, 0, 4, longest_host.c_str(), 8080, "h", 80},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters so that the 1024-character host does not flood a failure message.
        SCOPED_TRACE(c.text.substr(0, 40));
        Forward fwd;
        ASSERT_EQ(parse_forward_spec(fwd, c.text.c_str(), c.dynamic, c.remote), c.fields);
        EXPECT_EQ(fwd.listen_host.has_value(), c.listen_host != nullptr);
        if (c.listen_host) {
            EXPECT_EQ(*fwd.listen_host, c.listen_host);
        }
        EXPECT_EQ(fwd.listen_port, c.listen_port);
        EXPECT_EQ(fwd.connect_host, c.connect_host);
        EXPECT_EQ(fwd.connect_port, c.connect_port);
    }
}

TEST(ParseForwardSpec, RefusesWhatTheKindDoesNotAllow) {
    struct Case {
        std::string text;
        int dynamic, remote;
    };
    const Case cases[] = {
        {"8080:localhost:80", 1, 0},  // dynamic takes no target
        {"1080", 0, 0},               // the others need one
        {"8080:localhost:0", 0, 0},
        {"0:localhost:22", 0, 0},     // port 0 listens only remotely
        {"0", 1, 0},
        {"65536:localhost:22", 0, 0},
        {"8080:localhost:x", 0, 0},
        {"a:1:b:2:c", 0, 0},          // text after four fields
        {"a:1:b:2:", 0, 0},
        {"[::1]x:1:b:2", 0, 0},       // misplaced bracket
        {long_host + ":8080:h:80", 0, 0},
        {"8080:" + long_host + ":80", 0, 0},
        {"", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40) + " dynamic " + std::to_string(c.dynamic));
        Forward fwd;
        // A stale host shows that a refusal clears the Forward instead of merely leaving it
        // untouched.
        fwd.listen_host = "left over";
        EXPECT_EQ(parse_forward_spec(fwd, c.text.c_str(), c.dynamic, c.remote), 0);
        EXPECT_FALSE(fwd.listen_host || fwd.connect_host);
    }
}

}  // namespace
