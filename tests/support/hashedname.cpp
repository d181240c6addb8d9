/*
 * Passes the name and its hash to a Python script that recomputes the MAC and answers by exit
 * status.
 */
#include "hashedname.h"

#include "testutil.h"

bool python_verifies_hashed_name(const std::string& host, const std::string& hashed) {
    RunResult r = run_python(R"(
import base64, hashlib, hmac, sys
host, hashed = sys.argv[1], sys.argv[2]
empty, magic, salt64, mac64 = hashed.split("|")
salt = base64.b64decode(salt64, validate=True)
good = (empty == "" and magic == "1" and len(salt) == 20 and
        base64.b64decode(mac64, validate=True) == hmac.new(salt, host.encode(), hashlib.sha1).digest())
sys.exit(0 if good else 1)
)", {host, hashed});
    // Bad base64 or a wrong number of bars raises an exception in Python, which also exits
    // non-zero.
    return r.status == 0;
}
