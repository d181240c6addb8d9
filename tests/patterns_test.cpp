/*
 * Checks wildcard patterns, comma-separated pattern lists, name negotiation and numeric network
 * entries, mostly through tables that pair inputs with the exact expected result. The layers build
 * on each other: single patterns first, then lists of them with negation and length limits, then
 * addresses, single network entries and CIDR lists. Tables loop with EXPECT and print their
 * inputs, so one failing row does not hide the rest. The CIDR validity test also compares the
 * complete text logged to standard error, which makes the wording of those messages part of what
 * is pinned here.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>
#include <string>
#include <vector>

#include "logcapture.h"
#include "logging.h"
#include "patterns.h"

namespace {

TEST(WildcardMatch, Table) {
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    // A star at the end of a pattern matches nothing at all, but a star followed by another star
    // or a question mark needs a byte still to be there. So "ab**" accepts "abc", where "c" is
    // left for the stars, and refuses "ab".
    const Case cases[] = {
        {"Brenvix_3.9p1", "Brenvix_3.*", true},
        {"Brenvix_3.9p1", "Brenvix_3.?", false},
        {"Brenvix_3.9", "Brenvix_3.?", true},
        {"", "*", true},
        {"", "**", false},
        {"", "", true},
        {"a", "", false},
        {"abc", "ab**", true},
        {"ab", "ab**", false},  // "*" before "*" or "?" needs one more byte
        {"ab", "ab*?", false},
        {"ab", "a**b", true},
        {"aab", "*?*b", true},
        {"abc", "ab*?", true},
        {"abcabd", "*abd", true},  // backtracks past the first "ab"
        {"abcab", "*abd", false},
        {"x.example.org", "*.example.*", true},
        {"example.org", "*.example.*", false},
        {"aXb", "a?b", true},
        {"ab", "a?b", false},
        {"ABC", "abc", false},  // no folding here
        {"a*b", "a\\*b", false},  // no escape character
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcard_match(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
}

// Patterns come from files that others may write: a pattern full of stars
// against a long name is answered without trying every way to split it.
TEST(WildcardMatch, ManyStarsAgainstALongText) {
    // 64 letters against 30 stars leave an astronomical number of ways to share out the text, so a
    // matcher that retried each star independently would appear to hang here.
    const std::string text(64, 'a');
    std::string stars_and_letters;
    for (int i = 0; i < 30; ++i) stars_and_letters += "*a";
    // The text has no "b", so the final letter cannot match and every split is a dead end, the
    // worst case for backtracking; the next check adds the "b" and must succeed.
    EXPECT_FALSE(wildcard_match(text.c_str(), (stars_and_letters + "b").c_str()));
    EXPECT_TRUE(wildcard_match((text + "b").c_str(), (stars_and_letters + "b").c_str()));
    std::string stars_and_marks;
    // Each "**?" uses up at least one byte for its question mark, so thirty of them need 30 bytes
    // and the 64 available are enough.
    for (int i = 0; i < 30; ++i) stars_and_marks += "**?";
    EXPECT_FALSE(wildcard_match(text.c_str(), (stars_and_marks + "b").c_str()));
    EXPECT_TRUE(wildcard_match(text.c_str(), stars_and_marks.c_str()));
}

int list_match(const char* text, const std::string& list, bool fold = false) {
    // The size is passed separately from the data, so a zero byte inside the list reaches the
    // matcher instead of cutting the list short.
    return pattern_list_match(text, list.data(), list.size(), fold);
}

TEST(PatternListMatch, NegationAndFolding) {
    struct Case {
        const char* text;
        const char* list;
        bool fold;
        int result;
    };
    // 1 is a match, 0 no match and -1 a match with a negated entry. The negated entry wins in
    // either order: for "*,!2.0.13*" the star already matches "2.0.13 x", yet the list is read on
    // and the answer is -1.
    const Case cases[] = {
        {"2.0.13 x", "2.0.13*,2.0.14*", false, 1},
        {"2.0.13 x", "*,!2.0.13*", false, -1},
        {"2.0.13 x", "!2.0.13*,*", false, -1},
        {"2.0.13 x", "!2.0.13*", false, -1},
        {"2.0.13 x", "3.*", false, 0},
        {"2.0.14", "!2.0.13*", false, 0},  // a negated entry alone never allows
        {"host.example", "HOST.*", true, 1},
        {"HOST.example", "host.*", true, 0},  // the text is not folded
        {"host.example", "HOST.*", false, 0},
        {"", "a,,b", false, 1},  // an empty entry matches only the empty text
        {"x", "a,,b", false, 0},
        {"b", "a,", false, 0},
        {"b", "a,b", false, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list_match(c.text, c.list, c.fold), c.result) << c.text << " in " << c.list;
    // This call takes no fold argument and still matches lower-case text to an upper-case pattern,
    // so it folds the list itself; 8 is the full length of "X,HOST.*".
    EXPECT_EQ(host_pattern_match("host.example", "X,HOST.*", 8), 1);
}

TEST(PatternListMatch, LengthBoundsTheList) {
    // Offsets: "a" is 0, "b" is 2, "!" is 4 and "c" is 5, so the lengths 1, 3 and 5 end after "a",
    // after "b" and between "!" and its pattern.
    const std::string list = "a,b,!c";
    EXPECT_EQ(pattern_list_match("b", list.data(), 1, false), 0);  // only "a" is read
    EXPECT_EQ(pattern_list_match("b", list.data(), 3, false), 1);
    EXPECT_EQ(pattern_list_match("c", list.data(), 5, false), 0);  // "!" without a pattern
}

// A wildcard or a zero byte (which ends its entry as a string) counts
// in whichever entry of a long list it stands, and only within the length.
TEST(PatternListMatch, WildcardsInAnyEntryOfALongList) {
    const std::vector<std::string> names = {"alpha.example", "beta.example", "gamma.example", "delta.example"};
    // Builds the list of names with entry k replaced; a k equal to names.size() replaces nothing
    // and gives the plain list.
    auto list_with = [&](size_t k, const std::string& entry) {
        std::string list;
        for (size_t i = 0; i < names.size(); ++i) list += (i ? "," : "") + (i == k ? entry : names[i]);
        return list;
    };
    for (size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(list_match("zeta.example", list_with(k, "*")), 1) << k;
        // For k = 0 the pattern "alpha.exampl?" must match "alpha.examplX", while the unchanged
        // name must not, which shows that the question mark made the match.
        std::string query = names[k], other = names[k];
        query.back() = '?';
        other.back() = 'X';
        EXPECT_EQ(list_match(other.c_str(), list_with(k, query)), 1) << k;
        EXPECT_EQ(list_match(other.c_str(), list_with(k, names[k])), 0) << k;
        std::string cut = names[k];
        // "alpha.example" becomes "alph", a zero byte and the rest; the entry then equals the
        // four-letter text "alph".
        cut[4] = '\0';
        EXPECT_EQ(list_match(names[k].substr(0, 4).c_str(), list_with(k, cut)), 1) << k;
    }
    const std::string list = list_with(names.size(), "") + ",*";
    // The length leaves out the final ",*", so the star that would match anything lies just
    // outside the list.
    EXPECT_EQ(pattern_list_match("zeta", list.data(), list.size() - 2, false), 0);
}

TEST(PatternListMatch, OverlongEntryAnswersZero) {
    // 1022 characters is the longest entry accepted. A positive match does not end the scan, since
    // a later negation could overrule it, so an overlong entry further on still turns the answer
    // into 0.
    EXPECT_EQ(list_match("x", "x," + std::string(1022, 'y')), 1);
    EXPECT_EQ(list_match("x", "x," + std::string(1023, 'y')), 0);  // even after a match
    EXPECT_EQ(list_match("x", "!x," + std::string(1023, 'y')), -1);  // a negation ends first
}

TEST(FirstSharedName, ClientOrderAndListLimits) {
    struct Case {
        const char* client;
        const char* server;
        const char* shared;  // nullptr: none
    };
    // Preference follows the client: both sides share two ciphers in the first row and the
    // client's first one is chosen. Names compare whole, so "abc" matches neither "ab" nor "abcd".
    const Case cases[] = {
        {"aes128-ctr,aes256-ctr", "aes256-ctr,aes128-ctr", "aes128-ctr"},
        {"aes128-ctr", ",aes128-ctr", nullptr},  // a leading comma leaves no names
        {"a,,b", "b", nullptr},                   // an empty client name ends the list
        {"a,b", "c,b,a", "a"},
        {"A", "a", nullptr},
        {"x", "", nullptr},
        {"abc", "ab,abcd", nullptr},
    };
    for (const auto& c : cases) {
        const auto shared = first_shared_name(c.client, c.server);
        if (c.shared)
            EXPECT_EQ(shared, std::string(c.shared)) << c.client << " / " << c.server;
        else
            EXPECT_FALSE(shared) << c.client << " / " << c.server;
    }
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "n" + std::to_string(i) + ",";
    // "n39" is the fortieth name and the last one considered.
    EXPECT_EQ(first_shared_name("n39", (forty + "late").c_str()), std::string("n39"));
    EXPECT_FALSE(first_shared_name("late", (forty + "late").c_str()));  // the 41st is ignored
}

// Builds an expected IPv4 address. The result of inet_pton is not checked, so the text must be a
// valid dotted quad.
NetAddress v4(const char* text) {
    NetAddress a;
    a.family = AF_INET;
    inet_pton(AF_INET, text, a.addr);
    return a;
}

TEST(NumericAddresses, FamiliesScopesAndNoLookup) {
    EXPECT_EQ(parse_numeric_address("10.2.3.4"), v4("10.2.3.4"));
    const auto six = parse_numeric_address("fe80::1");
    ASSERT_TRUE(six);
    EXPECT_EQ(six->family, AF_INET6);
    EXPECT_EQ(six->addr[0], 0xfe);
    EXPECT_EQ(six->addr[15], 1);
    EXPECT_EQ(six->scope_id, 0u);
    // The scope is given as the number 1, so the test does not depend on an interface name.
    const auto scoped = parse_numeric_address("fe80::1%1");
    ASSERT_TRUE(scoped);
    EXPECT_EQ(scoped->scope_id, 1u);
    EXPECT_FALSE(*scoped == *six);  // the scope takes part in equality
    // "localhost" would normally resolve, so a refusal shows that no name lookup takes place.
    EXPECT_FALSE(parse_numeric_address("localhost"));
    EXPECT_FALSE(parse_numeric_address("10.0.0.256"));
    EXPECT_FALSE(parse_numeric_address(""));
}

TEST(NetworkEntries, PrefixAndHostBits) {
    struct Case {
        const char* text;
        int result;
        unsigned prefix;
    };
    const Case cases[] = {
        {"10.1.0.0/16", 0, 16},
        {"10.1.0.1/16", -2, 0},
        {"10.0.0.1", 0, 32},
        {"0.0.0.0/0", 0, 0},
        {"10.0.0.0/33", -2, 0},
        {"::1", 0, 128},
        {"::/0", 0, 0},
        {"fe80::/10", 0, 10},
        {"fec0::/10", 0, 10},
        {"fea0::/10", -2, 0},  // the eleventh bit is set
        {"fe80::1/64", -2, 0},
        {"::1/129", -1, 0},
        {"10.0.0.0/", -1, 0},
        {"10.0.0.0/8x", -1, 0},
        {"10.0.0.0/+8", -1, 0},
        {"10.0.0.0/ 8", -1, 0},
        {"10.0.0.0/99999999999999999999", -1, 0},
        {"host/8", -1, 0},
    };
    for (const auto& c : cases) {
        NetAddress a;
        // 999 is no possible prefix, so a success that left the value unset would show; after a
        // failure the value is not looked at.
        unsigned prefix = 999;
        EXPECT_EQ(parse_network_entry(c.text, &a, &prefix), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(prefix, c.prefix) << c.text;
        }
    }
    // The entry must fit a 64-byte area with its terminator.
    const std::string address = "0000:0000:0000:0000:0000:0000:0000:0000/";
    // The address and slash take 40 characters, so 20 zeros and "128" make 63, which leaves one
    // byte for the terminator. The last check adds a single zero and must fail on length alone.
    const std::string fits = address + std::string(63 - address.size() - 3, '0') + "128";
    ASSERT_EQ(fits.size(), 63u);
    unsigned prefix = 0;
    EXPECT_EQ(parse_network_entry(fits.c_str(), nullptr, &prefix), 0);
    EXPECT_EQ(prefix, 128u);
    EXPECT_EQ(parse_network_entry((address + "0" + fits.substr(address.size())).c_str(), nullptr, nullptr), -1);
}

TEST(CidrLists, ValidityWithoutAnAddress) {
    struct Case {
        const char* list;
        int result;
        const char* message;
    };
    // Digits pass the check for invalid characters, so this entry is refused for its length. The
    // string must outlive the table, which keeps a pointer into it.
    const std::string long_entry(50, '1');
    const Case cases[] = {
        {"192.168.0.0/16,10.0.0.1", 0, ""},
        {"::1/128", 0, ""},
        {"192.168.0.1/16", -1, "Inconsistent mask length for network \"192.168.0.1/16\"\n"},
        {"10.0.0.0/33", -1, "Inconsistent mask length for network \"10.0.0.0/33\"\n"},
        {"hostname", -1, "addr_match_cidr_list: list entry \"hostname\" contains invalid characters\n"},
        {"10.0.0.0/8,", -1, "addr_match_cidr_list: empty entry in list \"10.0.0.0/8,\"\n"},
        {"", -1, "addr_match_cidr_list: empty entry in list \"\"\n"},
        {"1.2.3.4.5", -1, "Invalid network entry \"1.2.3.4.5\"\n"},
        {long_entry.c_str(), -1,
         "addr_match_cidr_list: list entry \"11111111111111111111111111111111111111111111111111\" too long\n"},
    };
    log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_AUTH, 1);
    for (const auto& c : cases) {
        // A fresh capture for each row keeps messages apart; the valid rows expect empty text, so
        // they also prove that nothing is logged.
        StderrCapture capture;
        EXPECT_EQ(addr_match_cidr_list(nullptr, c.list), c.result) << c.list;
        EXPECT_EQ(capture.take(), c.message) << c.list;
    }
}

TEST(CidrLists, MatchingAnAddress) {
    struct Case {
        const char* address;
        const char* list;
        int result;
    };
    const Case cases[] = {
        {"10.2.3.4", "10.0.0.0/8", 1},
        {"10.2.3.4", "fe80::/10", 0},  // other family
        {"11.2.3.4", "10.0.0.0/8", 0},
        {"10.2.3.4", "192.168.0.0/16,10.2.3.4", 1},
        {"10.2.3.4", "10.0.0.0/8,bad", -1},  // later entries are still checked
        {"10.2.3.4", "0.0.0.0/0", 1},
        {"fe80::1", "fe80::/10", 1},
        {"fe80::1%1", "fe80::/10", 0},  // a scoped address is not the unscoped network
        {"2001:db8::5", "2001:db8::/32,::1", 1},
        {"not-an-address", "10.0.0.0/8", 0},
        {"not-an-address", "bad", 0},  // an unparsable address answers before the list
    };
    for (const auto& c : cases)
        EXPECT_EQ(addr_match_cidr_list(c.address, c.list), c.result) << c.address << " in " << c.list;
}

}  // namespace
