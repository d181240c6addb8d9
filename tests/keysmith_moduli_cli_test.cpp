// keysmith -G and -T as an administrator runs them, checked against
// independent computations: Python's integers for small factors and
// probable primes, the openssl command for primality.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bignumtext.h"
#include "keysmithrun.h"
#include "ptyrun.h"
#include "sslhandles.h"
#include "testutil.h"

namespace {

// The odd primes up to 4294901761, the end of the last small window: the
// count every candidate line carries.
constexpr const char* SMALL_PRIMES = "203277289";
// A 767-bit start point for the 768-bit runs.
constexpr const char* START =
    "6928CA34B2CCE00346B7D3ADAC716D73351408E61E39A6CB485FA9900BF97B5E"
    "30ED15B4BDCCE27300A497CF8FD5955FBEE04579A2287E0825024D8CEF3D1246"
    "7F9A1EDEF568F10D39A2B21CE57F9FEC4A6F2B2E74E251AE4337FFFA16645061";
const std::string DATA = TEST_DATA_DIR;

// The words of a moduli line are its fields: time stamp, type, tests, tries,
// size, generator, number.
std::string without_time_stamp(const std::string& line) { return line.substr(14); }

// BN_bn2hex allocates the text it returns, so it is copied into a string and released with
// OPENSSL_free. The digits come out in capitals, which lets results be compared as plain strings
// with the numbers in moduli lines.
std::string hex_of(const BIGNUM* n) {
    char* digits = BN_bn2hex(n);
    std::string text = digits;
    OPENSSL_free(digits);
    return text;
}

// p = 2q + 1, in hexadecimal.
std::string safe_of(const std::string& q_hex) {
    // Doubling is a shift by one bit, and the added 1 makes the result odd: q = 11 (hex B) gives p
    // = 23 (hex 17).
    BignumPtr n = bignum_from_hex(q_hex);
    BN_lshift1(n.get(), n.get());
    BN_add_word(n.get(), 1);
    return hex_of(n.get());
}

// The verdict is read from the printed text, because the status is expected to be 0 for either
// answer. A composite is reported as ") is not prime", so the closing bracket followed directly by
// "is prime" matches a prime alone.
bool openssl_says_prime(const std::string& hex) {
    RunResult r = run_program({"openssl", "prime", "-hex", hex});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.find(") is prime") != std::string::npos;
}

// Runs the Python script with `args` and feeds it `input` on standard input. A failing script is
// recorded as a test failure, yet the result is still returned, so the caller's own comparison
// runs as well.
RunResult run_oracle(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv = {PYTHON, DATA + "/moduli_oracle.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.input = input;
    options.timeout_seconds = 240;
    RunResult r = run_program(argv, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
}

// The fixed start point is what makes runs comparable: two calls differ just in the output name
// and in `more`, which goes after the common options.
RunResult generate(const TempDir& dir, const std::string& name, std::vector<std::string> more = {}) {
    RunOptions options;
    options.timeout_seconds = 240;
    std::vector<std::string> args = {"-G", dir.file(name), "-b", "768", "-S", START};
    args.insert(args.end(), more.begin(), more.end());
    return run_keysmith(args, options);
}

TEST(ModuliGenerate, SameStartPointGivesTheSameCandidates) {
    TempDir dir;
    RunResult first = generate(dir, "first");
    ASSERT_EQ(first.status, 0) << first.err;
    // The sieve covers 2 * 4706304 numbers (767^2 / 4 words of 32 bits).
    EXPECT_NE(first.err.find(" Sieve next 9412608 plus 767-bit\n"), std::string::npos) << first.err;
    // The text sought stops before the elapsed seconds, which differ from run to run.
    EXPECT_NE(first.err.find(" Sieved with " + std::string(SMALL_PRIMES) + " small primes in "), std::string::npos);

    // Eight megabytes sieve a range fourteen times longer from the same start:
    // its first candidates are the same lines.
    RunResult longer = generate(dir, "longer", {"-M", "8"});
    ASSERT_EQ(longer.status, 0) << longer.err;
    // The default sieve is 147072 words of 4 bytes, which is 588288 bytes.
    EXPECT_NE(longer.err.find("Increased memory: 8 MB; need 588288 bytes\n"), std::string::npos) << longer.err;
    // 8 MB are 67108864 bits, and at one bit for every second number they span 134217728 numbers,
    // against 9412608 in the first run.
    EXPECT_NE(longer.err.find(" Sieve next 134217728 plus 767-bit\n"), std::string::npos) << longer.err;

    const auto a = lines_of(read_file(dir.file("first")));
    const auto b = lines_of(read_file(dir.file("longer")));
    ASSERT_GT(a.size(), 1000u);
    // Besides showing that the wider range yields more, this keeps the index into `b` in the loop
    // below within bounds.
    ASSERT_GT(b.size(), 10 * a.size());
    // The two runs may fall in different seconds, so the time stamps are cut off before comparing.
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(without_time_stamp(a[i]), without_time_stamp(b[i])) << i;
    EXPECT_NE(first.err.find(" Found " + std::to_string(a.size()) + " candidates\n"), std::string::npos);
    EXPECT_NE(longer.err.find(" Found " + std::to_string(b.size()) + " candidates\n"), std::string::npos);
}

// Follows one set of numbers through both steps: the candidates are checked for form, order, range
// and small factors, then screened, and the survivors are compared with what openssl and Python
// say. A last run screens the result again. Later parts index the candidate lines directly and
// rely on the size check at the top.
TEST(ModuliGenerate, CandidatesThenSafePrimes) {
    TempDir dir;
    RunResult r = generate(dir, "candidates");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(read_file(dir.file("candidates")));
    ASSERT_GT(lines.size(), 1000u);

    // The size field is one less than the bit length. A first digit of 4 to 7 followed by 191 more
    // gives 3 + 764 = 767 bits, hence 766. Generator 0 means that none has been chosen yet.
    const std::regex shape(std::string("\\d{14} 4 2 ") + SMALL_PRIMES + " 766 0 [4-7][0-9A-F]{191}");
    BignumPtr start = bignum_from_hex(START), previous = bignum_from_hex(START);
    // Starting one below the start point lets the first candidate be the start point itself,
    // although the comparison in the loop is strict.
    BN_sub_word(previous.get(), 1);
    std::string sample;
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_TRUE(std::regex_match(lines[i], shape)) << lines[i];
        const std::string q_hex = words_of(lines[i])[6];
        BignumPtr q = bignum_from_hex(q_hex);
        ASSERT_TRUE(BN_is_odd(q.get()));
        ASSERT_GT(BN_cmp(q.get(), previous.get()), 0) << "not increasing at line " << i + 1;
        // `q` is not used after this, so it can be moved from; `previous` ends up holding the last
        // candidate.
        previous = std::move(q);
        // Each tenth candidate goes to the Python check, beginning with index 0. The sample size
        // is thus the line count divided by ten and rounded up: 1001 lines give 101 samples, as
        // (1001 + 9) / 10 does.
        if (i % 10 == 0) sample += q_hex + "\n";
    }
    // Turns the last candidate into its distance from the start point. BN_get_word returns the
    // largest word value when a number does not fit, so a distance too big for a word fails the
    // check too.
    BN_sub(previous.get(), previous.get(), start.get());
    EXPECT_LT(BN_get_word(previous.get()), 9412608u);

    // Neither q nor 2q + 1 has a prime factor below 2^20.
    RunResult factors = run_oracle({"smallfactors", "1048576"}, sample);
    EXPECT_EQ(factors.out, "checked " + std::to_string((lines.size() + 9) / 10) + "\n");

    RunOptions options;
    options.timeout_seconds = 240;
    r = run_keysmith({"-T", dir.file("moduli"), "-f", dir.file("candidates"), "-a", "20"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto moduli = lines_of(read_file(dir.file("moduli")));
    ASSERT_FALSE(moduli.empty());
    // Screening turns type 4 (q) into type 2 (p). The tries restart at 20 instead of adding to the
    // sieve's count, and the size is 767 because p has 768 bits, shown by a first digit of 8 to F.
    // Generator 3 does not occur: it would need p mod 12 to be 5, while a safe prime of this size
    // leaves 11.
    const std::regex screened("\\d{14} 2 6 20 767 ([25]) ([89A-F][0-9A-F]{191})");
    std::vector<std::string> found;
    for (const auto& line : moduli) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, screened)) << line;
        BignumPtr p = bignum_from_hex(m[2]), q(BN_new());
        // p is odd, so the shift drops its last bit and gives (p - 1) / 2: 23 becomes 11.
        BN_rshift1(q.get(), p.get());
        EXPECT_TRUE(openssl_says_prime(hex_of(p.get())));
        EXPECT_TRUE(openssl_says_prime(hex_of(q.get())));
        // 59 leaves 11 modulo 24 and gets generator 2. 47 leaves 23, so it gets 5.
        EXPECT_EQ(m[1], BN_mod_word(p.get(), 24) == 11 ? "2" : "5");
        found.push_back(m[2]);
    }

    // Nothing was lost on the way: among the first 800 candidates the safe
    // primes with a generator are exactly those that Python finds.
    std::string first_q;
    std::set<std::string> first_p;
    // Fills two views of the same 800 candidates: the q values as input for Python, and the p
    // values as a set for picking their results out of the screened file.
    for (size_t i = 0; i < 800; ++i) {
        first_q += words_of(lines[i])[6] + "\n";
        first_p.insert(safe_of(words_of(lines[i])[6]));
    }
    std::vector<std::string> expected;
    for (const auto& p : lines_of(run_oracle({"safeprimes"}, first_q).out)) {
        BignumPtr n = bignum_from_hex(p);
        const BN_ULONG r10 = BN_mod_word(n.get(), 10);
        // A safe prime that meets none of these has no known generator and is not written by the
        // screening, so it must not be expected. For example, 359 = 2 * 179 + 1 leaves 23 modulo
        // 24 and 9 modulo 10.
        if (BN_mod_word(n.get(), 24) == 11 || BN_mod_word(n.get(), 12) == 5 || r10 == 3 || r10 == 7)
            expected.push_back(p);
    }
    std::vector<std::string> found_first;
    // The filter keeps the order of the moduli file, so the comparison below checks order as well
    // as content.
    for (const auto& p : found)
        if (first_p.count(p)) found_first.push_back(p);
    // Without this, two empty lists would compare equal and the test would prove nothing.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(found_first, expected);

    // Screening the moduli again adds the trials.
    r = run_keysmith({"-T", dir.file("again"), "-f", dir.file("moduli"), "-a", "20"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto again = lines_of(read_file(dir.file("again")));
    ASSERT_EQ(again.size(), moduli.size());
    for (size_t i = 0; i < again.size(); ++i) {
        auto before = words_of(moduli[i]), after = words_of(again[i]);
        // 20 tries from the first screening plus 20 from this one.
        EXPECT_EQ(after[3], "40");
        // The time stamp and the tries may differ, so they are copied over before the remaining
        // fields are compared.
        before[0] = after[0];
        before[3] = after[3];
        EXPECT_EQ(before, after);
    }
}

// A bad memory amount ends with 255 and an output file that cannot be opened with 1. In the first
// case the file named after -G must keep its old content, so it may not be truncated before the
// options are checked.
TEST(ModuliGenerate, RefusalsLeaveTheFileAlone) {
    TempDir dir;
    write_file(dir.file("moduli"), "keep me\n");
    RunResult r = run_keysmith({"-G", dir.file("moduli"), "-M", "4"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Invalid memory amount (min 8, max 127)\nmodulus candidate generation failed\n");
    EXPECT_EQ(read_file(dir.file("moduli")), "keep me\n");

    const std::string missing = dir.file("no/such/dir");
    r = run_keysmith({"-G", missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Couldn't open modulus candidate file \"" + missing + "\": No such file or directory\n");
}

// The file is read on the first call and kept, so later calls return a reference to the same text.
const std::string& screen_input() {
    static const std::string text = read_file(DATA + "/moduli_screen_input.txt");
    return text;
}

// The number of line n (from 1) of the screening input as a safe prime.
std::string input_p(size_t n) {
    const auto fields = words_of(lines_of(screen_input())[n - 1]);
    // Type 4 lines hold q and are converted; the other types already hold p. Callers can therefore
    // compare the result directly with the number in an output line.
    return fields[1] == "4" ? safe_of(fields[6]) : fields[6];
}

RunResult screen(const TempDir& dir, std::vector<std::string> args) {
    // The common options go in front, so what a test passes comes last on the command line.
    args.insert(args.begin(), {"-T", dir.file("moduli"), "-f", DATA + "/moduli_screen_input.txt", "-a", "20"});
    return run_keysmith(args);
}

// `messages` appear in `err` in this order.
void expect_in_order(const std::string& err, const std::vector<std::string>& messages) {
    // Other output may stand between two messages. Each must end its line but need not begin it,
    // so a prefix is allowed. A missing message ends this helper alone, and the calling test goes
    // on.
    size_t at = 0;
    for (const auto& m : messages) {
        const size_t found = err.find(m + "\n", at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << m << "\n" << err;
        at = found + m.size();
    }
}

TEST(ModuliScreen, EveryLineCheckAndTheMillerRabinSequence) {
    TempDir dir;
    RunResult r = screen(dir, {"-v", "-v"});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<std::string> expected = {
        "2 6 20 511 2 " + input_p(4),   "2 6 20 511 5 " + input_p(5),   "2 6 120 511 2 " + input_p(13),
        "2 6 120 511 5 " + input_p(14), "2 6 20 511 5 " + input_p(15),
    };
    std::vector<std::string> got;
    // Cutting the 14 digits leaves the blank after them, which is dropped here.
    for (const auto& line : lines_of(read_file(dir.file("moduli")))) got.push_back(without_time_stamp(line).substr(1));
    EXPECT_EQ(got, expected);
    for (const auto& line : expected) {
        // The time stamp is already gone, so the number is word 5 rather than 6.
        const std::string p = words_of(line)[5];
        EXPECT_TRUE(openssl_says_prime(p));
        BignumPtr q = bignum_from_hex(p);
        BN_rshift1(q.get(), q.get());
        EXPECT_TRUE(openssl_says_prime(hex_of(q.get())));
    }

    expect_in_order(r.err, {
        "debug2:          1: comment or short line",
        "debug2:          2: comment or short line",
        "debug2:          3: comment or short line",
        "debug2:          4: (4) Sophie-Germain",
        "debug1:          4: p is almost certainly prime",
        "debug1:          4: q is almost certainly prime",
        "debug2:          5: (4) Sophie-Germain",
        "debug2:          6: (4) Sophie-Germain",
        "debug2:          6: no known generator",
        "debug2:          7: known composite",
        "debug2: Unknown prime type",
        "debug2:          9: (4) Sophie-Germain",
        "debug2:          9: bit size 601 mismatch",
        "debug2:         10: (2)",
        "debug2:         10: bit size 509 too short",
        "debug2:         11: (4) Sophie-Germain",
        "debug1:         11: q failed first possible prime test",
        "debug2:         12: (4) Sophie-Germain",
        "debug1:         12: p is not prime",
        "debug2:         13: (2)",
        "debug1:         13: p is almost certainly prime",
        "debug1:         13: q is almost certainly prime",
        "debug2:         14: (2)",
        "debug2:         15: (0)",
        "debug1:         15: q is almost certainly prime",
    });
    EXPECT_NE(r.err.find(" Final 20 Miller-Rabin trials (0 generator)\n"), std::string::npos);
    EXPECT_NE(r.err.find(" Found 5 safe primes of 7 candidates in "), std::string::npos);
}

TEST(ModuliScreen, WantedGenerator) {
    TempDir dir;
    RunResult r = screen(dir, {"-W", "2", "-v", "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got;
    for (const auto& line : lines_of(read_file(dir.file("moduli")))) got.push_back(words_of(line)[6]);
    EXPECT_EQ(got, (std::vector<std::string>{input_p(4), input_p(13)}));
    expect_in_order(r.err, {
        "debug2:          5: generator 5 != 2",
        "debug2:          6: generator 0 != 2",
        "debug2:         14: generator 5 != 2",
        "debug2:         15: generator 5 != 2",
    });
}

TEST(ModuliScreen, StandardInputWithoutKeyPath) {
    TempDir dir;
    for (const auto& args : {std::vector<std::string>{"-T", dir.file("moduli")},
                             std::vector<std::string>{"-T", dir.file("moduli"), "-f", "-"}}) {
        RunOptions options;
        options.input = screen_input();
        RunResult r = run_keysmith(args, options);
        ASSERT_EQ(r.status, 0) << r.err;
        // Both rounds write the same output file, so the count also shows that a run replaces the
        // earlier content: appending would give ten lines in the second round.
        EXPECT_EQ(lines_of(read_file(dir.file("moduli"))).size(), 5u);
    }
}

struct RefusedScreen {
    std::vector<std::string> args;  // after -T moduli
    std::string err;
};

TEST(ModuliScreen, RefusalsLeaveTheOutputAlone) {
    TempDir dir;
    const std::string out = dir.file("moduli");
    // In the last case the output is also the input. Opening it for writing first would destroy
    // the candidates, so the run has to notice this beforehand.
    const std::vector<RefusedScreen> cases = {
        {{"-a", "3"}, "Minimum primality trials is 4\nmodulus screening failed\n"},
        {{"-f", dir.file("missing")},
         "Couldn't open modulus candidate file \"" + dir.file("missing") + "\": No such file or directory\n"},
        {{"-f", out}, "Couldn't open moduli file \"" + out + "\": it is the candidate file being read\n"},
    };
    for (const auto& c : cases) {
        // Written anew for each case, so that damage done by one cannot show up in the next.
        write_file(out, "keep me\n");
        std::vector<std::string> args = {"-T", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_keysmith(args);
        EXPECT_EQ(r.status, 255) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(out), "keep me\n") << c.err;
    }
}

// What a run says on standard error, without the time stamps and elapsed
// seconds of its first and last lines.
std::string messages_without_times(const std::string& err) {
    // The first alternative matches dates such as "Mon Jan  5 12:34:56 2026", where a one-digit
    // day is padded with a blank. The second turns "candidates in 3 seconds" into "candidates T".
    return std::regex_replace(err, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}|in \\d+ seconds"), "T");
}

std::vector<std::string> lines_without_time_stamps(const std::string& path) {
    std::vector<std::string> lines;
    for (const auto& line : lines_of(read_file(path))) lines.push_back(without_time_stamp(line));
    return lines;
}

// A line holding only a time stamp, a truncated line and one longer than the
// line buffer are each skipped with their line number; the lines after them
// are screened and the run ends as a complete one.
TEST(ModuliScreen, BadLinesAreSkippedAndTheRestScreened) {
    TempDir dir;
    const auto good = lines_of(screen_input());
    const std::string input = good[3] + "\n20240101000000\n20240101000000 4 2 100 1022 0\n" + good[12] + "\n" +
                              "20240101000000 2 6 100 511 2 " + std::string(9000, 'F') + "\n" +
                              "20260101000000 2 6 100 511 2 XYZ\n" + good[13] + "\n";
    write_file(dir.file("input"), input);
    for (const char* workers : {"1", "3"}) {
        RunResult r = run_keysmith({"-T", dir.file("moduli"), "-f", dir.file("input"), "-a", "20", "-j", workers});
        EXPECT_EQ(r.status, 0) << r.err;
        expect_in_order(r.err, {
            "line 2: no number to screen, skipped",
            "line 3: no number to screen, skipped",
            "line 5: too long, skipped",
            "line 6: no number to screen, skipped",
        });
        // Skipped lines do not count as candidates.
        EXPECT_NE(r.err.find(" Found 3 safe primes of 3 candidates in "), std::string::npos) << r.err;
        std::vector<std::string> got;
        for (const auto& line : lines_of(read_file(dir.file("moduli")))) got.push_back(words_of(line)[6]);
        EXPECT_EQ(got, (std::vector<std::string>{input_p(4), input_p(13), input_p(14)})) << workers;
    }
}

// However many workers share a run, the lines written and the messages given
// are those of one process, in the same order.
TEST(ModuliWorkers, SameLinesAndMessagesAsOneProcess) {
    TempDir dir;
    RunResult one = generate(dir, "one", {"-j", "1"});
    RunResult four = generate(dir, "four", {"-j", "4"});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(four.status, 0) << four.err;
    EXPECT_EQ(messages_without_times(four.err), messages_without_times(one.err));
    const auto candidates = lines_without_time_stamps(dir.file("one"));
    EXPECT_EQ(lines_without_time_stamps(dir.file("four")), candidates);

    // Screening input: the test lines, then a few hundred candidates.
    std::string input = screen_input();
    const auto generated = lines_of(read_file(dir.file("one")));
    // These lines are of another size than the test lines, so the workers get a mix of short and
    // long jobs.
    for (size_t i = 0; i < 300 && i < generated.size(); ++i) input += generated[i] + "\n";
    write_file(dir.file("input"), input);
    auto screen_with = [&](const char* workers, const std::string& out) {
        // With -v twice the debug messages for the single lines are part of the comparison, not
        // just the summary.
        RunResult r = run_keysmith({"-T", dir.file(out), "-f", dir.file("input"), "-a", "20", "-v", "-v", "-j", workers});
        EXPECT_EQ(r.status, 0) << r.err;
        return r;
    };
    RunResult alone = screen_with("1", "alone");
    RunResult shared = screen_with("5", "shared");
    EXPECT_EQ(messages_without_times(shared.err), messages_without_times(alone.err));
    const auto moduli = lines_without_time_stamps(dir.file("alone"));
    // The test lines alone give five moduli, so more than five means that some of the generated
    // candidates passed too.
    EXPECT_GT(moduli.size(), 5u);
    EXPECT_EQ(lines_without_time_stamps(dir.file("shared")), moduli);
}

// On a terminal both runs keep a progress line up to date and erase it
// before their last message; without one they show nothing of it.
TEST(ModuliProgress, OnATerminalOnly) {
    TempDir dir;
    RunOptions options;
    options.timeout_seconds = 240;
    PtyResult sieve = run_on_pty({program_path("keysmith"), "-G", dir.file("candidates"), "-b", "768", "-S", START},
                                 {}, options);
    EXPECT_EQ(sieve.status, 0) << sieve.transcript;
    EXPECT_NE(sieve.transcript.find("\r65534/65534 windows sieved, "), std::string::npos) << sieve.transcript;
    // The progress text is followed by an erase to the end of the line, then by a return to the
    // first column and another erase, which wipes it.
    EXPECT_NE(sieve.transcript.find(" elapsed\033[K\r\033[K"), std::string::npos) << sieve.transcript;

    PtyResult screen = run_on_pty({program_path("keysmith"), "-T", dir.file("moduli"), "-f",
                                   DATA + "/moduli_screen_input.txt", "-a", "20", "-j", "2"},
                                  {}, options);
    EXPECT_EQ(screen.status, 0) << screen.transcript;
    EXPECT_NE(screen.transcript.find("\r0/12 candidates tested, 0 safe primes, "), std::string::npos)
        << screen.transcript;
    const size_t last = screen.transcript.find("\r12/12 candidates tested, 5 safe primes, ");
    ASSERT_NE(last, std::string::npos) << screen.transcript;
    const size_t summary = screen.transcript.find(" Found 5 safe primes of 7 candidates in ");
    EXPECT_GT(summary, last);
    EXPECT_NE(screen.transcript.rfind("\r\033[K", summary), std::string::npos);

    for (const auto& args : {std::vector<std::string>{"-G", dir.file("again"), "-b", "768", "-S", START},
                             std::vector<std::string>{"-T", dir.file("moduli"), "-f", DATA + "/moduli_screen_input.txt"}}) {
        RunResult r = run_keysmith(args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        // No escape character at all may reach a standard error that is not a terminal.
        EXPECT_EQ(r.err.find('\033'), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(" tested, "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(" sieved, "), std::string::npos) << r.err;
    }
}

TEST(ModuliWorkers, CountOutOfBoundsIsRefused) {
    // One value below the range, one above it and one that is no number are refused with the same
    // opening words.
    for (const char* count : {"0", "1025", "many"}) {
        RunResult r = run_keysmith({"-T", "/dev/null", "-j", count});
        EXPECT_EQ(r.status, 255) << count;
        EXPECT_NE(r.err.find("Number of workers is "), std::string::npos) << r.err;
    }
}

}  // namespace
