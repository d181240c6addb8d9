// Big numbers that tests write as hexadecimal text.
#pragma once

#include <string>

#include "sslhandles.h"

// The number that `hex` (hexadecimal digits, with "-" for a negative number)
// spells; a test failure when it spells none.
BignumPtr bignum_from_hex(const std::string& hex);
