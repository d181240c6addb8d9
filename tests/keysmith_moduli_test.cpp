// The moduli module's parts, each against an independent computation with
// OpenSSL's own big-number routines: the remainders of the sieve base, the
// marks of the large sieve, the base-2 probable-prime test, the line
// writer and the limits of a run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "bignumtext.h"
#include "logcapture.h"
#include "logging.h"
#include "moduli.h"
#include "moduli_sieve.h"
#include "pow2lanes.h"
#include "residues.h"
#include "sprp.h"
#include "sslhandles.h"

namespace {

// Equal to 2^32 - 5, so adding even a small offset to it, or doubling it, no longer fits 32 bits.
constexpr uint32_t LARGEST_32BIT_PRIME = 4294967291u;

// The top bit is forced to one, so the number has exactly `bits` bits, and the forced low bit
// makes it odd.
BignumPtr random_odd(int bits) {
    BignumPtr n(BN_new());
    EXPECT_TRUE(BN_rand(n.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD));
    return n;
}

// With a null pointer BN_dec2bn allocates the number itself, and the returned handle takes
// ownership. A leading minus sign is accepted; 0 comes back only when nothing could be parsed.
BignumPtr from_decimal(const char* digits) {
    BIGNUM* n = nullptr;
    EXPECT_GT(BN_dec2bn(&n, digits), 0);
    return BignumPtr(n);
}

TEST(ModuliResidues, MatchTheLibraryRemainder) {
    std::mt19937 rng(7);
    // Ten chosen values around 2^16, 2^31 and the top of the 32-bit range; random ones fill up to
    // 301. OR-ing in the minimum sets all of its bits, so no random divisor falls below it. The
    // odd total cannot be split evenly into groups of a power of two.
    std::vector<uint32_t> divisors = {65536,      65537,      65539,      2147483647, 2147483648u,
                                      2147483659, 4294901759, 4294901761, LARGEST_32BIT_PRIME, 4294967295u};
    while (divisors.size() < 301) divisors.push_back(static_cast<uint32_t>(rng() | RESIDUE_DIVISOR_MIN));

    std::vector<BignumPtr> numbers;
    numbers.push_back(BignumPtr(BN_new()));  // zero
    // Sizes from a single bit up to 8191 bits. Together with zero and 2^4096 - 1 they cover the
    // shortest and the fullest inputs.
    for (int bits : {1, 20, 21, 22, 52, 767, 2047, 8191}) numbers.push_back(random_odd(bits));
    BignumPtr ones(BN_new());  // every digit at its largest
    BN_set_bit(ones.get(), 4096);
    BN_sub_word(ones.get(), 1);
    numbers.push_back(std::move(ones));

    for (const auto& n : numbers) {
        // One object is built per number and serves all divisors in a single call; got[i] belongs
        // to divisors[i].
        const BaseResidues residues(n.get());
        std::vector<uint32_t> got(divisors.size());
        residues.compute(divisors.data(), got.data(), divisors.size());
        for (size_t i = 0; i < divisors.size(); ++i)
            ASSERT_EQ(got[i], BN_mod_word(n.get(), divisors[i]))
                << "bits " << BN_num_bits(n.get()) << " divisor " << divisors[i];
    }
}

// A large sieve over `bits` candidates whose base has the given remainder
// modulo s.
LargeSieve sieve_with_base_mod(uint32_t s, uint32_t remainder, uint64_t bits) {
    LargeSieve sieve;
    sieve.base = random_odd(767);
    // Taking off the remainder leaves a multiple of s, and adding the wanted one sets it. If the
    // result is even, one more s flips the parity without touching the remainder, which works only
    // because s is odd.
    BN_sub_word(sieve.base.get(), static_cast<BN_ULONG>(BN_mod_word(sieve.base.get(), s)));
    BN_add_word(sieve.base.get(), remainder);
    if (!BN_is_odd(sieve.base.get())) BN_add_word(sieve.base.get(), s);
    sieve.bits = bits;
    // The words must start at zero, since a set bit is a mark. `bits` has to be a multiple of 32,
    // or the division would drop the last candidates.
    sieve.words.reset(static_cast<uint32_t*>(std::calloc(bits / 32, sizeof(uint32_t))));
    return sieve;
}

// The remainder of the base that puts q = base + 2j (or 2q + 1) on a
// multiple of s.
uint32_t base_mod_for_q(uint32_t s, uint64_t j) { return static_cast<uint32_t>((s - (2 * j) % s) % s); }
// Solves 2(base + 2j) + 1 = 0 modulo s, so base = -(1 + 4j) / 2. For s = 7 and j = 1, minus is 7 -
// 5 = 2 and half is 4, giving 8 % 7 = 1; then q = 1 + 2 = 3 and 2q + 1 = 7. Both factors fit 32
// bits, so the product cannot overflow 64.
uint32_t base_mod_for_2q1(uint32_t s, uint64_t j) {
    const uint64_t half = (uint64_t{s} + 1) / 2;  // the inverse of 2
    const uint64_t minus = (s - (1 + 4 * j) % s) % s;
    return static_cast<uint32_t>(minus * half % s);
}

struct SieveCase {
    uint32_t s;
    uint32_t base_mod;
    const char* what;
};

// Each case sieves with a single prime and then recomputes, for every bit, whether that prime
// divides q or 2q + 1. Equality is demanded both ways: a missed multiple fails, and so does a mark
// too many.
TEST(ModuliLargeSieve, MarksExactlyTheMultiples) {
    constexpr uint64_t BITS = 2048;
    const SieveCase cases[] = {
        {3, 1, "a tiny prime, every third q and 2q + 1"},
        {65537, 12345, "the largest tiny prime"},
        {65539, base_mod_for_q(65539, 0), "q at the first bit"},
        {65539, base_mod_for_2q1(65539, BITS - 1), "2q + 1 at the last bit"},
        {2147483647, base_mod_for_q(2147483647, 1000), "q of a 31-bit prime"},
        {2147483647, base_mod_for_2q1(2147483647, 5), "2q + 1 of a 31-bit prime"},
        {LARGEST_32BIT_PRIME, base_mod_for_2q1(LARGEST_32BIT_PRIME, 100), "2q + 1 of a 32-bit prime"},
        // The first multiple is 5 above the base, an odd offset: the next
        // multiple, 2^32 above the base, is far outside the range (32-bit
        // arithmetic would have wrapped it to the first bit).
        {LARGEST_32BIT_PRIME, LARGEST_32BIT_PRIME - 5, "an odd first offset near 2^32"},
        {LARGEST_32BIT_PRIME, base_mod_for_2q1(LARGEST_32BIT_PRIME, 0) + 1, "2q + 1 just missed"},
    };
    for (const auto& c : cases) {
        LargeSieve sieve = sieve_with_base_mod(c.s, c.base_mod, BITS);
        sieve_large(sieve, c.s);
        EXPECT_EQ(sieve.primes, 1u);
        BignumPtr q(BN_new()), p(BN_new());
        int marks = 0;
        for (uint64_t j = 0; j < BITS; ++j) {
            // q is rebuilt from the base for each j, so no error can carry over from one candidate
            // to the next.
            BN_copy(q.get(), sieve.base.get());
            BN_add_word(q.get(), 2 * j);
            BN_lshift1(p.get(), q.get());
            BN_add_word(p.get(), 1);
            const bool divides = BN_mod_word(q.get(), c.s) == 0 || BN_mod_word(p.get(), c.s) == 0;
            ASSERT_EQ(sieve.marked(j), divides) << c.what << ", j = " << j;
            marks += divides;
        }
        // With base 1 modulo 3, 2q + 1 is a multiple at j = 0, 3, 6 and q at j = 1, 4, 7. That is
        // two of every three bits, 1366 of 2048.
        if (c.s == 3) {
            EXPECT_GT(marks, 1300) << c.what;
        }
    }
}

struct ProbableCase {
    const char* decimal;
    bool passes;
};

// The test writes n - 1 as d * 2^k with d odd and passes n if 2^d is 1 or one of the squarings
// gives -1. For 341, d = 85 and 2^85 = 32, whose square is already 1 without passing -1, so it
// fails although 2^340 = 1. The even prime 2 is expected to fail, as are 0, 1 and negatives.
TEST(ModuliStrongProbablePrime, KnownNumbers) {
    const ProbableCase cases[] = {
        {"0", false}, {"1", false}, {"2", false}, {"3", true}, {"4", false}, {"5", true}, {"9", false},
        {"-7", false},
        // Strong pseudoprimes to base 2 pass, as they must for one round
        // with this witness; Fermat pseudoprimes and Carmichael numbers do not.
        {"2047", true}, {"3277", true}, {"4033", true}, {"4681", true}, {"8321", true},
        {"3215031751", true}, {"341", false}, {"561", false}, {"645", false}, {"1105", false},
        // n - 1 with many factors of two: the composite 2^64 + 1 passes, as
        // 2^64 = -1 modulo it; 2^127 - 1 is prime.
        {"18446744073709551617", true}, {"170141183460469231731687303715884105727", true},
        // 9 * 2^134 + 1 is prime, 3 * 2^130 + 1 is not.
        {"196002643346460554954903773880698489798657", true},
        {"4083388403051261561560495289181218537473", false},
    };
    std::vector<BignumPtr> numbers;
    std::vector<const BIGNUM*> pointers;
    for (const auto& c : cases) {
        numbers.push_back(from_decimal(c.decimal));
        // The pointers are borrowed from `numbers`. They stay valid while that vector grows,
        // because only the handles move, not the BIGNUMs.
        pointers.push_back(numbers.back().get());
    }
    // All at once (eight to a vector where the processor has them), and
    // one at a time.
    bool passes[std::size(cases)];
    strong_probable_prime_base2(pointers.data(), pointers.size(), passes);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(passes[i], cases[i].passes) << cases[i].decimal;
        bool alone;
        // The answer for a number must not depend on its neighbours in the batch or on how full
        // the batch is.
        strong_probable_prime_base2(&pointers[i], 1, &alone);
        EXPECT_EQ(alone, cases[i].passes) << cases[i].decimal;
    }
}

struct PowerCase {
    int modulus_bits;
    int exponent_bits;  // 0: the exponent 0
};

// Compares 2^e mod m from the lanes with BN_mod_exp. Batches of eight, six and one also cover
// lanes left empty.
TEST(ModuliPowersOfTwo, EightLanesMatchTheLibrary) {
    if (!pow2_lanes_available()) GTEST_SKIP() << "no AVX-512 IFMA on this processor";
    BnCtxPtr ctx(BN_CTX_new());
    const std::vector<std::vector<PowerCase>> batches = {
        {{2047, 2046}, {2047, 2046}, {2047, 2046}, {2047, 2046}, {2047, 2046}, {2047, 2046}, {2047, 2046}, {2047, 2046}},
        // Lanes of different sizes; exponents of no bits, a few, and longer
        // than the modulus; the largest modulus the lanes take.
        {{2, 100}, {3, 1}, {17, 0}, {521, 4}, {2048, 5}, {4096, 3000}},
        {{POW2_MAX_BITS, 64}},
        {{767, 766}},
    };
    for (const auto& batch : batches) {
        std::vector<BignumPtr> moduli, exponents, results;
        std::vector<const BIGNUM*> m, e;
        std::vector<BIGNUM*> r;
        for (const auto& c : batch) {
            moduli.push_back(random_odd(c.modulus_bits));
            exponents.push_back(BignumPtr(BN_new()));
            // A fresh BIGNUM is zero, so skipping the call leaves exponent 0, where the result
            // must be 1. A 2-bit odd modulus with its top bit set can only be 3.
            if (c.exponent_bits) BN_rand(exponents.back().get(), c.exponent_bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
            results.push_back(BignumPtr(BN_new()));
            m.push_back(moduli.back().get());
            e.push_back(exponents.back().get());
            r.push_back(results.back().get());
        }
        ASSERT_TRUE(pow2_mod_lanes(m.data(), e.data(), batch.size(), r.data(), ctx.get()));
        BignumPtr two(BN_new()), expected(BN_new());
        BN_set_word(two.get(), 2);
        for (size_t i = 0; i < batch.size(); ++i) {
            ASSERT_TRUE(BN_mod_exp(expected.get(), two.get(), e[i], m[i], ctx.get()));
            EXPECT_EQ(BN_cmp(r[i], expected.get()), 0) << batch[i].modulus_bits << " bits, lane " << i;
        }
    }
    // One bit over the limit must be refused with false, so a caller has to check the return value
    // before using the results.
    BignumPtr too_large = random_odd(POW2_MAX_BITS + 1), result(BN_new());
    const BIGNUM* modulus = too_large.get();
    const BIGNUM* exponent = BN_value_one();
    BIGNUM* out = result.get();
    EXPECT_FALSE(pow2_mod_lanes(&modulus, &exponent, 1, &out, ctx.get()));
}

// Forty numbers of four sizes go through in one call, so sizes change within the run. Agreement
// with the library's 64 rounds is expected because random composites that pass base 2 are
// vanishingly rare at these sizes.
TEST(ModuliStrongProbablePrime, AgreesWithTheLibraryOnMixedBatches) {
    BnCtxPtr ctx(BN_CTX_new());
    std::vector<BignumPtr> numbers;
    for (int bits : {511, 767, 1023, 2047}) {
        BignumPtr prime(BN_new());
        ASSERT_TRUE(BN_generate_prime_ex(prime.get(), bits, 0, nullptr, nullptr, nullptr));
        for (int k = 0; k < 4; ++k) {
            // The first copy is the prime itself; the next three are p + 2, p + 4 and p + 6, all
            // odd.
            numbers.push_back(BignumPtr(BN_dup(prime.get())));
            BN_add_word(prime.get(), 2);  // mostly composites next to the prime
        }
        for (int k = 0; k < 6; ++k) numbers.push_back(random_odd(bits));
    }
    std::vector<const BIGNUM*> pointers;
    for (const auto& n : numbers) pointers.push_back(n.get());
    // std::vector<bool> packs its elements into bits and has no bool array to hand out, hence one
    // char per result.
    std::vector<char> passes(numbers.size());
    strong_probable_prime_base2(pointers.data(), pointers.size(), reinterpret_cast<bool*>(passes.data()));
    int primes = 0;
    for (size_t i = 0; i < numbers.size(); ++i) {
        const bool prime = BN_is_prime_ex(numbers[i].get(), 64, ctx.get(), nullptr) == 1;
        EXPECT_EQ(passes[i] != 0, prime) << BN_num_bits(numbers[i].get()) << " bits, number " << i;
        primes += prime;
    }
    // The generated prime of each size is in the list, so at least four must be found.
    EXPECT_GE(primes, 4);
}

class ModuliLines : public testing::Test {
protected:
    void SetUp() override {
        log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_USER, 1);
        path_ = "/tmp/moduli-line-XXXXXX";
        // mkstemp replaces the X characters in place, so path_ afterwards holds the real name.
        // fdopen takes over the descriptor, and the fclose in TearDown closes it.
        const int fd = ::mkstemp(path_.data());
        ASSERT_GE(fd, 0);
        out_ = ::fdopen(fd, "w");
    }
    void TearDown() override {
        std::fclose(out_);
        ::unlink(path_.c_str());
    }
    // Reads through a second stream, which sees only what has already left the buffer of out_.
    std::string contents() const {
        std::string text;
        FILE* in = std::fopen(path_.c_str(), "r");
        for (int c; (c = std::fgetc(in)) != EOF;) text.push_back(static_cast<char>(c));
        std::fclose(in);
        return text;
    }
    std::string path_;
    FILE* out_ = nullptr;
};

TEST_F(ModuliLines, FieldsInOrderAndFlushedAtOnce) {
    BignumPtr n = bignum_from_hex("ABC");  // printed in whole bytes: 0ABC
    const time_t before = std::time(nullptr);
    // 0x1f comes out as 1f, in hexadecimal without a prefix, while the numbers before it are
    // decimal.
    ASSERT_EQ(write_moduli_line(out_, 4, 2, 203277289, 1022, 0x1f, n.get()), 0);
    ASSERT_EQ(write_moduli_line(out_, 2, 6, 100, 1023, 5, random_odd(1024).get()), 0);
    // Still open: each line is on the disk already.
    const std::string text = contents();
    // The whole text has to match, so nothing may precede, separate or follow the two lines. A
    // 1024-bit number has 256 hex digits, the first at least 8 because the top bit is set.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex("(\\d{14}) 4 2 203277289 1022 1f 0ABC\n"
                                                     "\\d{14} 2 6 100 1023 5 [89A-F][0-9A-F]{255}\n")))
        << text;
    // The time stamp is UTC.
    std::tm stamp{};
    ASSERT_TRUE(strptime(m[1].str().c_str(), "%Y%m%d%H%M%S", &stamp));
    // timegm reads the fields as UTC; a local-time stamp from another zone would land outside the
    // two bounds.
    const time_t written = timegm(&stamp);
    EXPECT_LE(before, written);
    EXPECT_LE(written, std::time(nullptr));
}

TEST(ModuliLineFailure, FullDeviceIsAnError) {
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Writes to this device fail for lack of space, but stdio reports that only once its buffer is
    // flushed. The -1 therefore needs the flush to happen, and be checked, within the call.
    EXPECT_EQ(write_moduli_line(full, 4, 2, 1, 766, 0, random_odd(767).get()), -1);
    std::fclose(full);
}

struct LimitCase {
    uint32_t memory;
    uint32_t bits;
    const char* message;  // nullptr: accepted
};

// Memory 0 is accepted although it lies below the minimum of 8. Accepted values must also print
// nothing, which the empty expected text checks.
TEST(ModuliLimits, GenerationAndScreeningRefusals) {
    log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_USER, 1);
    const LimitCase cases[] = {
        {0, 2048, nullptr},
        {4, 2048, "Invalid memory amount (min 8, max 127)"},
        {7, 2048, "Invalid memory amount (min 8, max 127)"},
        {8, 2048, nullptr},
        {127, 2048, nullptr},
        {128, 2048, "Invalid memory amount (min 8, max 127)"},
        {0, 511, "Too few bits: 511 < 512"},
        {0, 512, nullptr},
        {0, 65536, nullptr},
        {0, 65537, "Too many bits: 65537 > 65536"},
    };
    StderrCapture capture;
    for (const auto& c : cases) {
        EXPECT_EQ(check_moduli_generation(c.memory, c.bits), c.message ? -1 : 0) << c.memory << " " << c.bits;
        EXPECT_EQ(capture.take(), c.message ? std::string(c.message) + "\n" : "");
    }
    EXPECT_EQ(check_moduli_screening(3), -1);
    EXPECT_EQ(capture.take(), "Minimum primality trials is 4\n");
    EXPECT_EQ(check_moduli_screening(4), 0);
}

struct SizeCase {
    uint32_t memory;
    uint32_t power;
    uint64_t words;
    const char* message;
};

// The needed size is power * power / 4 words of 32 bits, rounded down: 767 * 767 / 4 = 147072
// words, or 588288 bytes. Memory 0 takes exactly that; any other amount is used in full, n << 18
// words being n MB. For 8 MB, 8388608 bytes, the change from increased to decreased falls between
// powers 2896 and 2897.
TEST(ModuliLimits, SieveSizeFollowsTheMemoryGiven) {
    log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_USER, 1);
    const SizeCase cases[] = {
        {0, 767, 147072, ""},
        {0, 65535, 1073709056, ""},
        {8, 767, 8 << 18, "Increased memory: 8 MB; need 588288 bytes\n"},
        {8, 2896, 8 << 18, "Increased memory: 8 MB; need 8386816 bytes\n"},
        {8, 2897, 8 << 18, "Decreased memory: 8 MB; want 8392608 bytes\n"},
        {127, 32767, 127 << 18, "Decreased memory: 127 MB; want 1073676288 bytes\n"},
    };
    StderrCapture capture;
    for (const auto& c : cases) {
        EXPECT_EQ(moduli_sieve_words(c.memory, c.power), c.words) << c.memory << " " << c.power;
        EXPECT_EQ(capture.take(), c.message);
    }
}

// The sign is refused with -1 and a single message, even though the memory and bit count are
// acceptable.
TEST(ModuliLimits, NegativeStartPointIsRefused) {
    log_init("test", LOG_LEVEL_INFO, LOG_FACILITY_USER, 1);
    StderrCapture capture;
    BignumPtr start = bignum_from_hex("-1234567");
    EXPECT_EQ(generate_moduli_candidates(stdout, 0, 768, start.get()), -1);
    EXPECT_EQ(capture.take(), "Invalid start point.\n");
}

}  // namespace
