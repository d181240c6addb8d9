// keysmith -D: the public keys of a provider's tokens, read without login,
// are the keys imported into the tokens.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fakeprovider.h"
#include "keyoracle.h"
#include "keysmithrun.h"
#include "softhsm.h"
#include "testutil.h"

// Both lists are sorted before they are compared, so the order in which a provider lists its
// tokens does not matter, yet a key that is missing or printed twice still fails.
TEST(KeysmithTokenDownload, PrintsEveryTokenKey) {
    TwoTokens tokens(2048);
    RunOptions options;
    options.env = tokens.hsm.env();
    for (const char* module : {SOFTHSM_MODULE, OPEN_TOKEN_MODULE}) {
        SCOPED_TRACE(module);
        RunResult r = run_keysmith({"-D", module}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> printed = lines_of(r.out);
        std::vector<std::string> imported = {*oracle_public_line(tokens.locked_key.pem_path),
                                             *oracle_public_line(tokens.open_key.pem_path)};
        std::sort(printed.begin(), printed.end());
        std::sort(imported.begin(), imported.end());
        EXPECT_EQ(printed, imported);
        EXPECT_EQ(r.out.back(), '\n');
    }
}

// Each module must end the same way, with status 255, nothing on standard output and the same
// closing message, whether the provider loads and has no key to offer or cannot be used at all.
TEST(KeysmithTokenDownload, NoKeyIsFatal) {
    SoftHsm hsm;
    hsm.init_token("empty", "1234");
    RunOptions options;
    options.env = hsm.env();
    // The last path lies in the token directory made for this test, where no such library was put.
    for (std::string module : {std::string(SOFTHSM_MODULE), std::string(NOT_A_PROVIDER_MODULE), hsm.dir() + "/none.so"}) {
        SCOPED_TRACE(module);
        RunResult r = run_keysmith({"-D", module}, options);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("cannot read public key from pkcs11"), std::string::npos) << r.err;
    }
}

// A provider reporting absurd sizes, or never running out of objects, is
// refused with the reason, in bounded memory.
TEST(KeysmithTokenDownload, HostileProviderIsRefusedWithTheReason) {
    // 1099511627776 is 2^40, far above the limits of 256 and 8192 named in the messages, so the
    // refusal has to come from checking the reported number before any memory of that size is
    // asked for.
    const std::pair<const char*, const char*> cases[] = {
        {"huge-slot-list", "C_GetSlotList: 1099511627776 slots, more than 256"},
        {"huge-attribute", "C_GetAttributeValue: attribute 0x120 of 1099511627776 bytes, more than 8192"},
        {"endless-objects", "fetch_token_keys: more than 4096 objects"},
    };
    for (const auto& [behaviour, reason] : cases) {
        SCOPED_TRACE(behaviour);
        RunOptions options;
        options.env["FAKE_PROVIDER_BEHAVIOUR"] = behaviour;
        RunResult r = run_keysmith({"-D", FAKE_PROVIDER_MODULE}, options);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        // The specific reason and the general message are searched for separately, so other text
        // may stand around them, but neither may replace the other.
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("cannot read public key from pkcs11"), std::string::npos) << r.err;
    }
}
