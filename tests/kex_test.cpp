/*
 * Runs kex_list_valid over a table of comma-separated method lists and compares each result with
 * the 0 or 1 expected for it.
 */
#include <gtest/gtest.h>

#include "kex.h"

TEST(KexListValid, AcceptsOnlyKnownMethodNames) {
    struct Case {
        const char* list;
        int valid;
    };
    const Case cases[] = {
        {"diffie-hellman-ec-gost94,diffie-hellman-group14-sha1", 1},
        {"diffie-hellman-group14-sha256", 0},
        {"diffie-hellman-group1-sha1,diffie-hellman-group-exchange-sha1,"
         "diffie-hellman-group-exchange-sha256,resume@appgate.com",
         1},
        {"diffie-hellman-ec-gost94,bogus", 0},
        {"DIFFIE-HELLMAN-EC-GOST94", 0},      // names are case-sensitive
        {"diffie-hellman-ec-gost94,,bogus", 1},  // an empty name ends the list
        {",bogus", 1},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(kex_list_valid(c.list), c.valid) << c.list;
    // A null pointer must give 0, like the empty list, although ",bogus" gives 1.
    EXPECT_EQ(kex_list_valid(nullptr), 0);
}
