// generate_moduli_candidates: the three sieves. The tiny sieve finds the odd
// primes up to 65537; the small sieve walks windows of 65536 numbers from
// 65539 to just below 2^32 and finds the primes there with the tiny ones;
// every prime found is applied to the large sieve over the candidate range.
#include <algorithm>
#include <array>
#include <ctime>
#include <deque>
#include <memory>
#include <vector>

#include "logging.h"
#include "moduli.h"
#include "moduli_progress.h"
#include "moduli_sieve.h"
#include "residues.h"
#include "workers.h"

namespace {

constexpr uint32_t WINDOW_BITS = 32768;  // odd numbers per tiny or small window
constexpr uint32_t SMALL_BASE_FIRST = 65539;
constexpr uint32_t SMALL_BASE_LAST = 0xfffefffe;
constexpr uint32_t WINDOW_SPAN = 2 * WINDOW_BITS;
constexpr uint32_t SIEVE_SHRINK_WORDS = 65536;
// Windows of the small sieve that one worker takes at a time.
constexpr uint32_t WINDOWS_PER_SHARE = 64;

// A window of odd numbers, one bit each.
class WindowBits {
public:
    static constexpr uint32_t WORDS = WINDOW_BITS / 64;
    void clear() { words_.fill(0); }
    void set(uint32_t i) { words_[i >> 6] |= uint64_t{1} << (i & 63); }
    void mark_word(uint32_t w, uint64_t bits) { words_[w] |= bits; }
    // Sets bit i when `really`, without a branch; i may lie beyond the window.
    void set_if(uint32_t i, bool really) { words_[(i >> 6) % WORDS] |= uint64_t{really} << (i & 63); }
    bool test(uint32_t i) const { return words_[i >> 6] >> (i & 63) & 1; }
    // Calls visit(i) for every clear bit i, in increasing order.
    template <typename Visit>
    void each_clear(Visit&& visit) const {
        for (uint32_t w = 0; w < words_.size(); ++w)
            for (uint64_t clear = ~words_[w]; clear != 0; clear &= clear - 1)
                visit(w * 64 + static_cast<uint32_t>(__builtin_ctzll(clear)));
    }

private:
    std::array<uint64_t, WORDS> words_{};
};

// A prime t below 64 marks bits of every word of a window, those of one
// residue class modulo t: rows[t][r] has the bits b < 64 with b = r (mod t).
class WordMasks {
public:
    static constexpr uint32_t LIMIT = 64;
    WordMasks() {
        for (uint32_t t = 3; t < LIMIT; t += 2)
            for (uint32_t b = 0; b < 64; ++b) rows_[t][b % t] |= uint64_t{1} << b;
    }
    // Marks the indices first, first + t, ... of the window; returns the
    // first index of the next window.
    uint32_t mark(WindowBits& window, uint32_t t, uint32_t first) const {
        const uint32_t step = 64 % t;
        uint32_t r = first;  // residue of the indices in the current word
        for (uint32_t w = 0; w < WindowBits::WORDS; ++w) {
            window.mark_word(w, rows_[t][r]);
            r = r >= step ? r - step : r + t - step;
        }
        return r;
    }

private:
    uint64_t rows_[LIMIT][LIMIT] = {};
};

// The large sieve at the wanted size, or smaller while memory is short.
bool allocate_large_sieve(LargeSieve& sieve, uint64_t words) {
    void* block;
    while ((block = std::calloc(words, sizeof(uint32_t))) == nullptr && words > SIEVE_SHRINK_WORDS)
        words -= SIEVE_SHRINK_WORDS;
    if (block == nullptr) {
        error("Couldn't allocate the sieve (%llu bytes)",
              static_cast<unsigned long long>(words * sizeof(uint32_t)));
        return false;
    }
    sieve.words.reset(static_cast<uint32_t*>(block));
    sieve.bits = words * 32;
    return true;
}

// Odd primes from 3 to 65537, each applied to the large sieve on the way.
std::vector<uint32_t> tiny_sieve(LargeSieve& sieve) {
    WindowBits tiny;
    std::vector<uint32_t> primes;
    primes.reserve(6542);
    for (uint32_t i = 0; i < WINDOW_BITS; ++i) {
        if (tiny.test(i)) continue;
        const uint32_t t = 2 * i + 3;
        for (uint32_t j = i + t; j < WINDOW_BITS; j += t) tiny.set(j);
        primes.push_back(t);
        sieve_large(sieve, t);
    }
    return primes;
}

// The index of the first odd multiple of t at or above `base` (odd), in
// steps of two from the base.
uint32_t first_multiple(uint32_t base, uint32_t t) {
    const uint32_t r = base % t;
    uint32_t s = r == 0 ? 0 : t - r;
    if (s & 1) s += t;
    return s / 2;
}

// The small sieve over windows [first, end) (counted from the one at
// 65539), its primes applied to `sieve`. Every tiny prime keeps the index of
// its next multiple, so a window costs no division per tiny prime after the
// first.
template <typename Sieve>
void small_sieve(Sieve& sieve, const BaseResidues& residues, const std::vector<uint32_t>& tiny_primes,
                 uint32_t first, uint32_t end) {
    const uint32_t base_first = SMALL_BASE_FIRST + first * WINDOW_SPAN;
    std::vector<uint32_t> next(tiny_primes.size()), whole(tiny_primes.size());
    for (size_t k = 0; k < tiny_primes.size(); ++k) {
        whole[k] = WINDOW_BITS / tiny_primes[k];
        next[k] = first_multiple(base_first, tiny_primes[k]);
    }

    static const WordMasks masks;
    WindowBits window;
    std::vector<uint32_t> primes, remainders;
    primes.reserve(WINDOW_BITS);
    remainders.resize(WINDOW_BITS);
    for (uint32_t w = first; w < end; ++w) {
        const uint32_t base_small = SMALL_BASE_FIRST + w * WINDOW_SPAN;
        window.clear();
        for (size_t k = 0; k < tiny_primes.size(); ++k) {
            const uint32_t t = tiny_primes[k];
            uint32_t j = next[k];
            if (t < WordMasks::LIMIT) {
                j = masks.mark(window, t, j) + WINDOW_BITS;
            } else {
                // The first WINDOW_BITS / t multiples always fall in the
                // window, and one more may: a loop count that stays the same
                // from window to window, and no branch to guess.
                for (uint32_t m = whole[k]; m != 0; --m, j += t) window.set(j);
                const bool inside = j < WINDOW_BITS;
                window.set_if(j, inside);
                j += inside ? t : 0;
            }
            next[k] = j - WINDOW_BITS;
        }
        primes.clear();
        window.each_clear([&](uint32_t i) { primes.push_back(base_small + 2 * i); });
        residues.compute(primes.data(), remainders.data(), primes.size());
        for (size_t k = 0; k < primes.size(); ++k) sieve_large_residue(sieve, primes[k], remainders[k]);
    }
}

// Every window of the small sieve, in shares of WINDOWS_PER_SHARE handed to
// the workers; the main thread counts the primes and shows the progress as
// the shares come back in order. With one worker the shares run in turn in
// this thread, and the DEBUG3 line of every prime keeps its order.
void small_sieves(LargeSieve& sieve, const std::vector<uint32_t>& tiny_primes, const ModuliExecution& how) {
    const BaseResidues residues(sieve.base.get());
    const uint32_t windows = moduli_sieve_windows();
    const uint32_t shares = (windows + WINDOWS_PER_SHARE - 1) / WINDOWS_PER_SHARE;
    std::vector<SieveSlice> slices;
    slices.reserve(shares);
    std::deque<std::pair<uint64_t, uint32_t>> out;  // ticket and share, oldest first
    // After what its jobs use: its threads stop before that goes.
    WorkerPool pool(sieve.trace ? 1 : how.workers);
    auto collect = [&] {
        const auto [ticket, share] = out.front();
        out.pop_front();
        pool.wait(ticket);
        sieve.primes += slices[share].primes;
        if (how.progress) how.progress->advance(std::min(WINDOWS_PER_SHARE, windows - share * WINDOWS_PER_SHARE), 0);
    };
    for (uint32_t share = 0; share < shares; ++share) {
        slices.push_back(SieveSlice{sieve.words.get(), sieve.bits, 0, sieve.trace});
        SieveSlice* slice = &slices.back();
        const uint32_t first = share * WINDOWS_PER_SHARE, end = std::min(windows, first + WINDOWS_PER_SHARE);
        out.emplace_back(pool.submit([slice, &residues, &tiny_primes, first, end] {
                             small_sieve(*slice, residues, tiny_primes, first, end);
                         }),
                         share);
        while (out.size() > 2 * pool.workers()) collect();
    }
    while (!out.empty()) collect();
}

}  // namespace

int check_moduli_generation(uint32_t memory_mb, uint32_t bits) {
    if (memory_mb != 0 && (memory_mb < MODULI_MEMORY_MIN || memory_mb > MODULI_MEMORY_MAX)) {
        error("Invalid memory amount (min %ld, max %ld)", static_cast<long>(MODULI_MEMORY_MIN),
              static_cast<long>(MODULI_MEMORY_MAX));
        return -1;
    }
    if (bits > MODULI_BITS_MAX) {
        error("Too many bits: %u > %lu", bits, static_cast<unsigned long>(MODULI_BITS_MAX));
        return -1;
    }
    if (bits < MODULI_BITS_MIN) {
        error("Too few bits: %u < %u", bits, MODULI_BITS_MIN);
        return -1;
    }
    return 0;
}

uint32_t moduli_sieve_windows() { return (SMALL_BASE_LAST - SMALL_BASE_FIRST) / WINDOW_SPAN + 1; }

int generate_moduli_candidates(FILE* out, uint32_t memory_mb, uint32_t bits, const BIGNUM* start,
                               const ModuliExecution& how) {
    if (check_moduli_generation(memory_mb, bits) < 0) return -1;
    // The sieve works on the magnitude; a negative start would print
    // numbers that no sieve ever looked at.
    if (start != nullptr && BN_is_negative(start)) {
        error("Invalid start point.");
        return -1;
    }
    const uint32_t power = bits - 1;  // q has power bits, p = 2q + 1 one more

    LargeSieve sieve;
    if (!allocate_large_sieve(sieve, moduli_sieve_words(memory_mb, power))) return -1;
    sieve.trace = log_get_level() >= LOG_LEVEL_DEBUG3;
    sieve.base.reset(start ? BN_dup(start) : BN_new());
    if (!sieve.base || (!start && !BN_rand(sieve.base.get(), static_cast<int>(power), BN_RAND_TOP_ONE,
                                           BN_RAND_BOTTOM_ODD)) ||
        !BN_set_bit(sieve.base.get(), 0)) {
        error("Couldn't choose the start of the sieve");
        return -1;
    }

    const time_t started = std::time(nullptr);
    log_info("%.24s Sieve next %llu plus %u-bit", moduli_clock_text().c_str(),
             static_cast<unsigned long long>(2 * sieve.bits), power);
    debug2("start point: 0x%s", moduli_hex_text(sieve.base.get()).c_str());

    if (how.progress) how.progress->advance(0, 0);
    small_sieves(sieve, tiny_sieve(sieve), how);
    if (how.progress) how.progress->clear();
    log_info("%.24s Sieved with %u small primes in %ld seconds", moduli_clock_text().c_str(),
             sieve.primes, static_cast<long>(std::time(nullptr) - started));

    BignumPtr q(BN_new());
    uint32_t found = 0;
    int result = 0;
    for (uint64_t j = 0; j < sieve.bits && result == 0; ++j) {
        if (sieve.words[j >> 5] == UINT32_MAX) {
            j |= 31;  // a word of composites
            continue;
        }
        if (sieve.marked(j)) continue;
        debug2("test q = largebase+%llu", static_cast<unsigned long long>(2 * j));
        if (!q || !BN_copy(q.get(), sieve.base.get()) || !BN_add_word(q.get(), 2 * j) ||
            write_moduli_line(out, MODULI_TYPE_SOPHIE_GERMAIN, MODULI_TEST_SIEVE, sieve.primes, power - 1, 0,
                              q.get()) < 0)
            result = -1;
        else
            ++found;
    }

    sieve.words.reset();
    log_info("%.24s Found %u candidates", moduli_clock_text().c_str(), found);
    return result;
}
