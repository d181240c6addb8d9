#include "moduli_ops.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "keys.h"
#include "logging.h"
#include "moduli.h"
#include "moduli_progress.h"
#include "options.h"
#include "unique_fd.h"
#include "utilities.h"
#include "workers.h"

namespace {

constexpr uint32_t DEFAULT_MODULUS_BITS = 2048;

// Whether `path` names the file already open as `input`: writing it would
// destroy the candidates before they are read.
bool same_file(FILE* input, const std::string& path) {
    struct stat in {}, out {};
    return ::fstat(::fileno(input), &in) == 0 && ::stat(path.c_str(), &out) == 0 && S_ISREG(in.st_mode) &&
           in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

unsigned worker_count(const KeysmithSettings& s) { return s.workers != 0 ? s.workers : available_cores(); }

// The output file, created or truncated as fopen's "w" would, except that a
// link there is followed only as may_follow_link_at allows.
FilePtr open_output(const std::string& path) {
    UniqueFd fd(open_write_target(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (!fd) return nullptr;
    FilePtr out(::fdopen(fd.get(), "w"));
    if (out) fd.release();
    return out;
}

// Closes a written file; data that never reached it is a failed run.
bool close_output(FilePtr& out) { return std::fclose(out.release()) == 0; }

}  // namespace

int run_generate_moduli(const KeysmithSettings& s) {
    check_bits_floor(s, KEY_UNSPEC);
    const uint32_t bits = s.bits != 0 ? s.bits : DEFAULT_MODULUS_BITS;
    // Refused settings leave an existing file alone.
    if (check_moduli_generation(s.memory_mb, bits) < 0) fatal("modulus candidate generation failed");
    FilePtr out = open_output(s.moduli_path);
    if (!out) {
        error("Couldn't open modulus candidate file \"%s\": %s", s.moduli_path.c_str(), std::strerror(errno));
        return 1;
    }
    std::optional<ModuliProgress> progress;
    // The line of every sieving prime (-v -v -v) leaves no room for it.
    if (ModuliProgress::wanted() && log_get_level() < LOG_LEVEL_DEBUG3)
        progress.emplace("windows sieved", moduli_sieve_windows(), nullptr);
    const ModuliExecution how{worker_count(s), progress ? &*progress : nullptr};
    if (generate_moduli_candidates(out.get(), s.memory_mb, bits, s.start_point.get(), how) < 0 ||
        !close_output(out))
        fatal("modulus candidate generation failed");
    return 0;
}

int run_screen_moduli(const KeysmithSettings& s) {
    if (check_moduli_screening(s.trials) < 0) fatal("modulus screening failed");
    // The input is opened first, so that a candidate file that is missing
    // leaves the output file as it was.
    FilePtr owned_input;
    FILE* in = stdin;
    if (s.have_identity && s.identity_file != "-") {
        owned_input.reset(std::fopen(s.identity_file.c_str(), "r"));
        if (!owned_input)
            fatal("Couldn't open modulus candidate file \"%s\": %s", s.identity_file.c_str(), std::strerror(errno));
        in = owned_input.get();
    }
    if (same_file(in, s.moduli_path))
        fatal("Couldn't open moduli file \"%s\": %s", s.moduli_path.c_str(), "it is the candidate file being read");
    FilePtr out = open_output(s.moduli_path);
    if (!out) fatal("Couldn't open moduli file \"%s\": %s", s.moduli_path.c_str(), std::strerror(errno));
    std::optional<ModuliProgress> progress;
    if (ModuliProgress::wanted())
        progress.emplace("candidates tested", count_moduli_candidates(in), "safe primes");
    const ModuliExecution how{worker_count(s), progress ? &*progress : nullptr};
    if (screen_moduli_candidates(in, out.get(), s.trials, s.generator_wanted, how) < 0 || !close_output(out))
        fatal("modulus screening failed");
    return 0;
}
