// Independent checks of hashed host names: Python's hmac and base64.
#pragma once

#include <string>

// True when `hashed` is "|1|salt|mac" with mac the HMAC-SHA1 of `host` under
// the 20-byte salt, checked by Python's hmac.
bool python_verifies_hashed_name(const std::string& host, const std::string& hashed);
