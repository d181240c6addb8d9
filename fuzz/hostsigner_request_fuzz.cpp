// valid_request on hostile data to sign: every field is checked without
// ending the program, and only a complete request for the invoking user
// from this machine is accepted, with the key it names.
#include <pwd.h>

#include <string>

#include "fuzzsetup.h"
#include "request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    static std::string user = "fuzzuser";
    passwd pw{};
    pw.pw_name = user.data();
    const SecureBytes request(data, data + size);
    KeyPtr key;
    if (valid_request(pw, "client.example", key, request) == 0)
        fuzz_expect(key != nullptr, "an accepted request names its key");
    else
        fuzz_expect(key == nullptr, "a refused request gives no key");
    return 0;
}
