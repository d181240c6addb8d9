// Inside the keys layer: the number helpers the algorithm families share.
// Allocation failures are fatal, under the name of the public function that
// needed the number.
#pragma once

#include <initializer_list>

#include <openssl/bn.h>
#include <openssl/ec.h>

#include "sslhandles.h"

class WireBuffer;

// A new number (zero); "<fn>: BN_new failed" is fatal.
BignumPtr key_number_new(const char* fn);
// A copy of `n`; "<fn>: BN_copy failed" is fatal.
BIGNUM* key_number_copy(const char* fn, const BIGNUM* n);
// A new context; "<fn>: BN_CTX_new failed" is fatal.
BnCtxPtr key_number_context(const char* fn);
// Both present and equal.
[[nodiscard]] bool key_numbers_equal(const BIGNUM* a, const BIGNUM* b);
// Every number present and none negative.
[[nodiscard]] bool key_numbers_present_and_positive(std::initializer_list<const BIGNUM*> numbers);
// Reads `count` mpints into `out`; false at the first that fails (logged by
// the reader).
[[nodiscard]] bool key_get_numbers(WireBuffer& b, BignumPtr* out, int count);
// What is wrong with an elliptic-curve private key (null when nothing): its
// scalar d must lie in 0 < d < the group order and its public point must be
// d times the generator.
const char* key_ec_private_fault(const EC_KEY* ec);
