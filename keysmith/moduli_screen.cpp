// screen_moduli_candidates: reads candidate (or moduli) lines, keeps the
// safe primes with a generator. The main thread reads and checks the lines;
// the ones that need primality tests are gathered in batches, whose tests
// run on the workers (the first, cheap test on a whole batch at once). The
// main thread then takes the batches back in the order of the lines and
// gives their messages and output lines, so that what is seen and written
// is what one process would give.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging.h"
#include "moduli.h"
#include "moduli_progress.h"
#include "sprp.h"
#include "sslhandles.h"
#include "textlines.h"
#include "workers.h"

namespace {

constexpr size_t LINE_BUFFER = 8293;  // lines of up to 8292 characters
constexpr size_t TIME_STAMP_LENGTH = 14;
constexpr uint32_t SIZE_MIN = 511;
// Batches waiting for a worker to start them, per worker: enough to keep
// every worker busy.
constexpr size_t BATCHES_QUEUED = 4;
// Batches handed out and not yet written. A batch whose candidate passes
// the first test takes hundreds of times longer than one whose candidates
// all fail it, and the batches after it wait, finished, until it is
// written; once tested they hold little more than their messages.
constexpr size_t BATCHES_OUT = 16384;
// A batch also closes once it holds this many messages, so that those of a
// long run of skipped lines do not pile up.
constexpr size_t NOTES_MAX = 1024;

// How far a candidate got through the Miller-Rabin sequence.
enum class Verdict { Q_FIRST_FAILED, P_NOT_PRIME, Q_NOT_PRIME, SAFE };

struct Candidate {
    uint32_t line = 0;
    uint32_t type = 0;
    uint32_t tests = 0;
    uint32_t tries = 0;  // after this screening
    uint32_t size = 0;  // bits of p, less one
    uint32_t generator = 0;
    BignumPtr p{BN_new()};
    BignumPtr q{BN_new()};
    Verdict verdict = Verdict::Q_FIRST_FAILED;
};

// A message held until the lines before it are done.
struct Note {
    int level;
    std::string text;
};

// Consecutive lines: their messages and candidates in line order. An item
// is a note, or (without one) the next candidate of the batch.
struct Batch {
    std::vector<std::optional<Note>> items;
    std::vector<Candidate> candidates;
    uint32_t lines = 0;  // lines past the comment check, for the progress shown
    uint64_t ticket = 0;
};

void log_note(int level, const char* fmt, ...) LOG_PRINTF(2, 3);
void log_note(int level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    log_message(level, fmt, args);
    va_end(args);
}

// OpenSSL counts rounds in an int; more than INT_MAX is beyond any run anyway.
int rounds(uint32_t trials) { return trials > INT_MAX ? INT_MAX : static_cast<int>(trials); }

// The tests of one batch, on a worker: q once to base 2 for the whole
// batch, then for each survivor p with the trials and q with one trial less
// (the first round already counted).
void test_batch(Batch& batch, uint32_t trials) {
    std::vector<const BIGNUM*> qs;
    for (const auto& c : batch.candidates) qs.push_back(c.q.get());
    std::unique_ptr<bool[]> passed(new bool[qs.size()]);
    strong_probable_prime_base2(qs.data(), qs.size(), passed.get());
    BnCtxPtr ctx(BN_CTX_new());
    auto prime = [&](const BIGNUM* n, uint32_t t) { return BN_is_prime_ex(n, rounds(t), ctx.get(), nullptr) == 1; };
    for (size_t i = 0; i < batch.candidates.size(); ++i) {
        Candidate& c = batch.candidates[i];
        if (!passed[i])
            c.verdict = Verdict::Q_FIRST_FAILED;
        else if (!prime(c.p.get(), trials))
            c.verdict = Verdict::P_NOT_PRIME;
        else if (!prime(c.q.get(), trials - 1))
            c.verdict = Verdict::Q_NOT_PRIME;
        else
            c.verdict = Verdict::SAFE;
        // Only a safe prime's number is written.
        if (c.verdict != Verdict::SAFE) {
            c.p.reset();
            c.q.reset();
        }
    }
}

// Whether screening looks at a line past the comment check.
bool candidate_line(const char* text) {
    return std::strlen(text) >= TIME_STAMP_LENGTH && text[0] != '!' && text[0] != '#';
}

class Screener {
public:
    Screener(FILE* out, uint32_t trials, uint32_t generator_wanted, unsigned workers, ModuliProgress* progress)
        : out_(out), trials_(trials), generator_wanted_(generator_wanted), progress_(progress), pool_(workers) {}

    // One line (its end of line removed). -1 when writing failed.
    int consider(uint32_t count, char* text);
    // A line too long for the line buffer, skipped unread.
    int too_long(uint32_t count);
    // Tests the lines still waiting and writes those that pass.
    int finish();

    uint32_t candidates() const { return candidates_; }
    uint32_t written() const { return written_; }

private:
    void note(int level, const char* fmt, ...) LOG_PRINTF(3, 4);
    void vnote(int level, const char* fmt, va_list args) LOG_PRINTF(3, 0);
    // Tells why this line is skipped, after its type when it was read that far.
    int skip(const Candidate* typed, const char* fmt, ...) LOG_PRINTF(3, 4);
    void announce(const Candidate& c);
    // The end of a line; `counted` when it got past the comment check.
    int line_done(bool counted = true);
    // Hands the current batch to the workers; then writes the finished
    // batches at the front (and the oldest while too many are out), and
    // waits while enough wait for a worker.
    int close_batch();
    // Waits for the oldest batch and gives its messages and lines.
    int write_oldest();
    int report(const Candidate& c);

    FILE* out_;
    uint32_t trials_;
    uint32_t generator_wanted_;
    ModuliProgress* progress_;
    std::deque<std::unique_ptr<Batch>> handed_out_;  // oldest first
    std::unique_ptr<Batch> current_ = std::make_unique<Batch>();
    uint32_t candidates_ = 0;
    uint32_t written_ = 0;
    // Last: its threads stop before the batches they work on go.
    WorkerPool pool_;
};

void Screener::vnote(int level, const char* fmt, va_list args) {
    if (level > log_get_level()) return;
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, args);
    current_->items.emplace_back(Note{level, text});
}

void Screener::note(int level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vnote(level, fmt, args);
    va_end(args);
}

int Screener::skip(const Candidate* typed, const char* fmt, ...) {
    if (typed) announce(*typed);
    va_list args;
    va_start(args, fmt);
    vnote(LOG_LEVEL_DEBUG2, fmt, args);
    va_end(args);
    return line_done();
}

int Screener::too_long(uint32_t count) {
    note(LOG_LEVEL_ERROR, "line %u: too long, skipped", count);
    return line_done();
}

void Screener::announce(const Candidate& c) {
    if (c.type == MODULI_TYPE_SOPHIE_GERMAIN)
        note(LOG_LEVEL_DEBUG2, "%10u: (%u) Sophie-Germain", c.line, c.type);
    else
        note(LOG_LEVEL_DEBUG2, "%10u: (%u)", c.line, c.type);
}

int Screener::line_done(bool counted) {
    if (counted) ++current_->lines;
    if (current_->candidates.size() == SPRP_BATCH || current_->items.size() >= NOTES_MAX) return close_batch();
    return 0;
}

int Screener::consider(uint32_t count, char* text) {
    if (!candidate_line(text)) {
        note(LOG_LEVEL_DEBUG2, "%10u: comment or short line", count);
        return line_done(false);
    }

    char* cp = text + TIME_STAMP_LENGTH;
    Candidate c;
    c.line = count;
    c.type = static_cast<uint32_t>(std::strtoul(cp, &cp, 10));
    c.tests = static_cast<uint32_t>(std::strtoul(cp, &cp, 10));
    if (c.tests & MODULI_TEST_COMPOSITE) return skip(nullptr, "%10u: known composite", count);
    const auto tries = static_cast<uint32_t>(std::strtoul(cp, &cp, 10));
    c.size = static_cast<uint32_t>(std::strtoul(cp, &cp, 10));
    c.generator = static_cast<uint32_t>(std::strtoul(cp, &cp, 16));
    cp += std::strspn(cp, " \t");
    BIGNUM* number = c.type == MODULI_TYPE_SOPHIE_GERMAIN ? c.q.get() : c.p.get();
    if (BN_hex2bn(&number, cp) == 0) {
        // A truncated line, or one holding only a time stamp: the lines
        // after it are still screened.
        note(LOG_LEVEL_ERROR, "line %u: no number to screen, skipped", count);
        return line_done();
    }

    switch (c.type) {
    case MODULI_TYPE_SOPHIE_GERMAIN:
        // The number is q; the modulus is p = 2q + 1, one bit longer.
        if (!BN_lshift1(c.p.get(), c.q.get()) || !BN_add_word(c.p.get(), 1)) fatal("BN_lshift1 failed");
        ++c.size;
        c.generator = 0;
        break;
    case 0:
    case 1:
    case MODULI_TYPE_SAFE:
    case 3:
    case 5:
        if (!BN_rshift1(c.q.get(), c.p.get())) fatal("BN_rshift1 failed");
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

    announce(c);
    current_->items.emplace_back(std::nullopt);
    current_->candidates.push_back(std::move(c));
    return line_done();
}

int Screener::close_batch() {
    Batch* batch = current_.get();
    handed_out_.push_back(std::move(current_));
    current_ = std::make_unique<Batch>();
    const uint32_t trials = trials_;
    batch->ticket = pool_.submit([batch, trials] { test_batch(*batch, trials); });
    while (!handed_out_.empty() &&
           (handed_out_.size() > BATCHES_OUT || pool_.finished(handed_out_.front()->ticket)))
        if (write_oldest() < 0) return -1;
    pool_.wait_for_room(BATCHES_QUEUED * pool_.workers());
    return 0;
}

int Screener::write_oldest() {
    std::unique_ptr<Batch> batch = std::move(handed_out_.front());
    handed_out_.pop_front();
    pool_.wait(batch->ticket);
    size_t next = 0;
    bool shown = false;
    for (const auto& item : batch->items) {
        if (item) {
            if (!shown && progress_) progress_->clear();
            shown = true;
            log_note(item->level, "%s", item->text.c_str());
        } else if (report(batch->candidates[next++]) < 0) {
            return -1;
        }
    }
    if (progress_) progress_->advance(batch->lines, written_);
    return 0;
}

// The messages of the Miller-Rabin sequence, and the output line.
int Screener::report(const Candidate& c) {
    ++candidates_;
    switch (c.verdict) {
    case Verdict::Q_FIRST_FAILED: debug1("%10u: q failed first possible prime test", c.line); return 0;
    case Verdict::P_NOT_PRIME: debug1("%10u: p is not prime", c.line); return 0;
    case Verdict::Q_NOT_PRIME:
        debug1("%10u: p is almost certainly prime", c.line);
        debug1("%10u: q is not prime", c.line);
        return 0;
    case Verdict::SAFE:
        debug1("%10u: p is almost certainly prime", c.line);
        debug1("%10u: q is almost certainly prime", c.line);
        break;
    }
    if (write_moduli_line(out_, MODULI_TYPE_SAFE, c.tests | MODULI_TEST_MILLER_RABIN, c.tries, c.size,
                          c.generator, c.p.get()) < 0)
        return -1;
    ++written_;
    return 0;
}

int Screener::finish() {
    if ((!current_->items.empty() || current_->lines != 0) && close_batch() < 0) return -1;
    while (!handed_out_.empty())
        if (write_oldest() < 0) return -1;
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

uint64_t count_moduli_candidates(FILE* in) {
    const long start = std::ftell(in);
    if (start < 0) return 0;
    TextLineReader lines(in, LINE_BUFFER);
    char* line;
    size_t length;
    bool too_long;
    uint64_t count = 0;
    while (lines.next(&line, &length, &too_long))
        if (too_long || candidate_line(line)) ++count;
    std::clearerr(in);
    if (std::fseek(in, start, SEEK_SET) != 0) return 0;
    return count;
}

int screen_moduli_candidates(FILE* in, FILE* out, uint32_t trials, uint32_t generator_wanted,
                             const ModuliExecution& how) {
    if (check_moduli_screening(trials) < 0) return -1;
    const time_t started = std::time(nullptr);
    debug2("%.24s Final %u Miller-Rabin trials (%x generator)", moduli_clock_text().c_str(), trials,
           generator_wanted);

    if (how.progress) how.progress->advance(0, 0);
    Screener screener(out, trials, generator_wanted, how.workers, how.progress);
    TextLineReader lines(in, LINE_BUFFER);
    char* line;
    size_t length;
    uint32_t count = 0;
    bool too_long;
    while (lines.next(&line, &length, &too_long)) {
        ++count;
        if ((too_long ? screener.too_long(count) : screener.consider(count, line)) < 0) return -1;
    }
    if (std::ferror(in)) {
        error("screen_moduli_candidates: read error: %s", std::strerror(errno));
        return -1;
    }
    if (screener.finish() < 0) return -1;
    if (how.progress) how.progress->clear();

    log_info("%.24s Found %u safe primes of %u candidates in %ld seconds", moduli_clock_text().c_str(),
             screener.written(), screener.candidates(), static_cast<long>(std::time(nullptr) - started));
    return 0;
}
