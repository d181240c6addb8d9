// screen_moduli_candidates: reads candidate (or moduli) lines, keeps the
// safe primes with a generator. Lines are checked as they are read; the
// ones that need primality tests wait in a small batch, so that the first,
// cheap test runs on several numbers at once. Messages keep the order of the
// lines: a line that is skipped first lets the waiting ones finish.
#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "logging.h"
#include "moduli.h"
#include "sprp.h"
#include "sslhandles.h"

namespace {

constexpr size_t LINE_BUFFER = 8293;  // lines of up to 8292 characters
constexpr size_t TIME_STAMP_LENGTH = 14;
constexpr uint32_t SIZE_MIN = 511;

struct Candidate {
    uint32_t line = 0;
    uint32_t type = 0;
    uint32_t tests = 0;
    uint32_t tries = 0;  // after this screening
    uint32_t size = 0;  // bits of p, less one
    uint32_t generator = 0;
    BignumPtr p{BN_new()};
    BignumPtr q{BN_new()};
};

// OpenSSL counts rounds in an int; more than INT_MAX is beyond any run anyway.
int rounds(uint32_t trials) { return trials > INT_MAX ? INT_MAX : static_cast<int>(trials); }

class Screener {
public:
    Screener(FILE* out, uint32_t trials, uint32_t generator_wanted)
        : out_(out), trials_(trials), generator_wanted_(generator_wanted) {}

    // One line (its end of line removed). -1 when writing failed.
    int consider(uint32_t count, char* text);
    // Tests the waiting candidates and writes those that pass.
    int finish();

    uint32_t candidates() const { return candidates_; }
    uint32_t written() const { return written_; }

private:
    // Finishes the waiting candidates, then tells why this line is skipped,
    // after its type when it was read that far.
    int skip(const Candidate* typed, const char* fmt, ...) LOG_PRINTF(3, 4);
    // A fatal error, once the waiting candidates have been written.
    [[noreturn]] void fail(const char* message);
    void announce(const Candidate& c) const;
    int screen(Candidate& c, bool q_passed);
    bool prime(const BIGNUM* n, uint32_t trials) { return BN_is_prime_ex(n, rounds(trials), ctx_.get(), nullptr) == 1; }

    FILE* out_;
    uint32_t trials_;
    uint32_t generator_wanted_;
    BnCtxPtr ctx_{BN_CTX_new()};
    std::array<Candidate, SPRP_BATCH> batch_;
    size_t waiting_ = 0;
    uint32_t candidates_ = 0;
    uint32_t written_ = 0;
};

int Screener::skip(const Candidate* typed, const char* fmt, ...) {
    if (finish() < 0) return -1;
    if (typed) announce(*typed);
    va_list args;
    va_start(args, fmt);
    log_message(LOG_LEVEL_DEBUG2, fmt, args);
    va_end(args);
    return 0;
}

void Screener::fail(const char* message) {
    finish();
    fatal("%s", message);
}

void Screener::announce(const Candidate& c) const {
    if (c.type == MODULI_TYPE_SOPHIE_GERMAIN)
        debug2("%10u: (%u) Sophie-Germain", c.line, c.type);
    else
        debug2("%10u: (%u)", c.line, c.type);
}

int Screener::consider(uint32_t count, char* text) {
    if (std::strlen(text) < TIME_STAMP_LENGTH || text[0] == '!' || text[0] == '#')
        return skip(nullptr, "%10u: comment or short line", count);

    char* cp = text + TIME_STAMP_LENGTH;
    Candidate& c = batch_[waiting_];
    c.line = count;
    c.type = static_cast<uint32_t>(std::strtoul(cp, &cp, 10));
    c.tests = static_cast<uint32_t>(std::strtoul(cp, &cp, 10));
    if (c.tests & MODULI_TEST_COMPOSITE) return skip(nullptr, "%10u: known composite", count);
    const auto tries = static_cast<uint32_t>(std::strtoul(cp, &cp, 10));
    c.size = static_cast<uint32_t>(std::strtoul(cp, &cp, 10));
    c.generator = static_cast<uint32_t>(std::strtoul(cp, &cp, 16));
    cp += std::strspn(cp, " \t");
    BIGNUM* number = c.type == MODULI_TYPE_SOPHIE_GERMAIN ? c.q.get() : c.p.get();
    if (BN_hex2bn(&number, cp) == 0) fail("BN_hex2bn failed");

    switch (c.type) {
    case MODULI_TYPE_SOPHIE_GERMAIN:
        // The number is q; the modulus is p = 2q + 1, one bit longer.
        if (!BN_lshift1(c.p.get(), c.q.get()) || !BN_add_word(c.p.get(), 1)) fail("BN_lshift1 failed");
        ++c.size;
        c.generator = 0;
        break;
    case 0:
    case 1:
    case MODULI_TYPE_SAFE:
    case 3:
    case 5:
        if (!BN_rshift1(c.q.get(), c.p.get())) fail("BN_rshift1 failed");
        break;
    default:
        return skip(nullptr, "Unknown prime type");
    }

    if (static_cast<uint64_t>(BN_num_bits(c.p.get())) != static_cast<uint64_t>(c.size) + 1)
        return skip(&c, "%10u: bit size %u mismatch", count, c.size);
    if (c.size < SIZE_MIN) return skip(&c, "%10u: bit size %u too short", count, c.size);

    c.tries = c.tests & MODULI_TEST_MILLER_RABIN ? tries + trials_ : trials_;

    if (c.generator == 0) {
        if (BN_mod_word(c.p.get(), 24) == 11) {
            c.generator = 2;
        } else if (BN_mod_word(c.p.get(), 12) == 5) {
            c.generator = 3;
        } else {
            const BN_ULONG r = BN_mod_word(c.p.get(), 10);
            if (r == 3 || r == 7) c.generator = 5;
        }
    }
    if (generator_wanted_ != 0 && c.generator != generator_wanted_)
        return skip(&c, "%10u: generator %d != %d", count, static_cast<int>(c.generator),
                    static_cast<int>(generator_wanted_));
    if (c.generator == 0) return skip(&c, "%10u: no known generator", count);

    if (++waiting_ == batch_.size()) return finish();
    return 0;
}

int Screener::finish() {
    if (waiting_ == 0) return 0;
    std::array<const BIGNUM*, SPRP_BATCH> qs;
    std::array<bool, SPRP_BATCH> passed;
    for (size_t i = 0; i < waiting_; ++i) qs[i] = batch_[i].q.get();
    strong_probable_prime_base2(qs.data(), waiting_, passed.data());
    const size_t count = waiting_;
    waiting_ = 0;
    for (size_t i = 0; i < count; ++i)
        if (screen(batch_[i], passed[i]) < 0) return -1;
    return 0;
}

// The Miller-Rabin sequence: q once, p with the trials, q with one trial
// less (the first round already counted), then the output line.
int Screener::screen(Candidate& c, bool q_passed) {
    announce(c);
    ++candidates_;
    if (!q_passed) {
        debug1("%10u: q failed first possible prime test", c.line);
        return 0;
    }
    if (!prime(c.p.get(), trials_)) {
        debug1("%10u: p is not prime", c.line);
        return 0;
    }
    debug1("%10u: p is almost certainly prime", c.line);
    if (!prime(c.q.get(), trials_ - 1)) {
        debug1("%10u: q is not prime", c.line);
        return 0;
    }
    debug1("%10u: q is almost certainly prime", c.line);
    if (write_moduli_line(out_, MODULI_TYPE_SAFE, c.tests | MODULI_TEST_MILLER_RABIN, c.tries, c.size,
                          c.generator, c.p.get()) < 0)
        return -1;
    ++written_;
    return 0;
}

}  // namespace

int check_moduli_screening(uint32_t trials) {
    if (trials < MODULI_TRIALS_MIN) {
        error("Minimum primality trials is %d", static_cast<int>(MODULI_TRIALS_MIN));
        return -1;
    }
    return 0;
}

int screen_moduli_candidates(FILE* in, FILE* out, uint32_t trials, uint32_t generator_wanted) {
    if (check_moduli_screening(trials) < 0) return -1;
    const time_t started = std::time(nullptr);
    debug2("%.24s Final %u Miller-Rabin trials (%x generator)", moduli_clock_text().c_str(), trials,
           generator_wanted);

    Screener screener(out, trials, generator_wanted);
    char line[LINE_BUFFER];
    uint32_t count = 0;
    while (std::fgets(line, sizeof line, in) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        if (screener.consider(++count, line) < 0) return -1;
    }
    if (std::ferror(in)) {
        error("screen_moduli_candidates: read error: %s", std::strerror(errno));
        return -1;
    }
    if (screener.finish() < 0) return -1;

    log_info("%.24s Found %u safe primes of %u candidates in %ld seconds", moduli_clock_text().c_str(),
             screener.written(), screener.candidates(), static_cast<long>(std::time(nullptr) - started));
    return 0;
}
