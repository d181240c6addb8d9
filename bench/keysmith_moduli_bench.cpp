// CPU seconds per safe prime: keysmith -G then -T against
// "openssl prime -generate -safe", measured in the same run.
//
//   keysmith_moduli_bench [bits [keysmith-runs [openssl-runs]]]
//
// Defaults: 2048 bits, 3 keysmith runs (each one -G with a random start and
// one -T of its candidates, default trials), 21 openssl runs. Each side's
// figure is the median over its runs; keysmith's run figure is its CPU time
// divided by the safe primes it found. openssl's time to a safe prime is
// spread very widely (each run tries candidates until one passes), so many
// runs are needed for a steady median; the mean over all runs is printed
// as well.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Runs argv with standard output to `out` (or /dev/null) and standard error
// to /dev/null; returns the child's CPU seconds, or -1 when it failed.
double child_cpu_seconds(const std::vector<std::string>& argv, const char* out = "/dev/null") {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen(out, "w", stdout) || !std::freopen("/dev/null", "w", stderr)) ::_exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string keysmith_path() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "keysmith";
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "keysmith";
}

size_t count_lines(const std::string& path) {
    std::ifstream in(path);
    return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string bits = argc > 1 ? argv[1] : "2048";
    const int keysmith_runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const int openssl_runs = argc > 3 ? std::atoi(argv[3]) : 21;
    const std::string keysmith = keysmith_path();
    char dir_template[] = "/tmp/moduli-bench-XXXXXX";
    if (!::mkdtemp(dir_template)) return 1;
    const std::string dir = dir_template;
    const std::string candidates = dir + "/candidates", moduli = dir + "/moduli";

    std::vector<double> ours, theirs;
    double our_total = 0, their_total = 0;
    size_t our_primes = 0;
    for (int run = 0; run < keysmith_runs; ++run) {
        const double sieve = child_cpu_seconds({keysmith, "-G", candidates, "-b", bits});
        const double screen = child_cpu_seconds({keysmith, "-T", moduli, "-f", candidates});
        const size_t found = count_lines(moduli);
        if (sieve < 0 || screen < 0 || found == 0) {
            std::fprintf(stderr, "keysmith run %d failed\n", run + 1);
            return 1;
        }
        ours.push_back((sieve + screen) / static_cast<double>(found));
        our_total += sieve + screen;
        our_primes += found;
        std::printf("keysmith run %d: -G %.1f s, -T %.1f s, %zu candidates, %zu safe primes: %.3f s each\n",
                    run + 1, sieve, screen, count_lines(candidates), found, ours.back());
        std::fflush(stdout);
    }
    for (int run = 0; run < openssl_runs; ++run) {
        const double cpu = child_cpu_seconds({"openssl", "prime", "-generate", "-safe", "-bits", bits});
        if (cpu < 0) {
            std::fprintf(stderr, "openssl run %d failed\n", run + 1);
            return 1;
        }
        theirs.push_back(cpu);
        their_total += cpu;
        std::printf("openssl run %d: %.3f s\n", run + 1, cpu);
        std::fflush(stdout);
    }
    std::remove(candidates.c_str());
    std::remove(moduli.c_str());
    ::rmdir(dir.c_str());

    const double a = median(ours), b = median(theirs);
    std::printf("%s-bit safe prime, CPU seconds (median): keysmith -G/-T %.3f, openssl %.3f; "
                "keysmith takes %.3f of openssl's time (%.1fx faster)\n",
                bits.c_str(), a, b, a / b, b / a);
    const double mean_ours = our_total / static_cast<double>(our_primes), mean_theirs = their_total / openssl_runs;
    std::printf("%s-bit safe prime, CPU seconds (mean over all runs): keysmith -G/-T %.3f, openssl %.3f; "
                "keysmith takes %.3f of openssl's time (%.1fx faster)\n",
                bits.c_str(), mean_ours, mean_theirs, mean_ours / mean_theirs, mean_theirs / mean_ours);
    return 0;
}
