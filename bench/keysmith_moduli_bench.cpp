// Time per safe prime: keysmith -G then -T, with one worker and with one
// per core, against "openssl prime -generate -safe", all in the same run.
//
//   keysmith_moduli_bench [bits [screened-lines [openssl-runs]]]
//
// Defaults: 2048 bits, every candidate screened, 21 openssl runs (at least
// 20 are made). Both -G runs sieve from the same random start; both -T runs
// screen the same candidates (the first `screened-lines` of them, when
// given, to shorten a run), so the two worker counts find the same safe
// primes. The sieve's share of a safe prime is its time times the part of
// its candidates that was screened. openssl's time to one safe prime varies
// widely (each run tries numbers until one passes): its figure is the
// median over its runs, with the mean beside it. The comparison is CPU time
// per safe prime, as openssl works on one core; wall time is reported
// apart.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "childtimes.h"
#include "workers.h"

namespace {

// A start point of `power` bits, as -G picks one for moduli of power + 1 bits.
std::string random_start(int power) {
    BIGNUM* n = BN_new();
    BN_rand(n, power, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
    char* hex = BN_bn2hex(n);
    std::string text = hex;
    OPENSSL_free(hex);
    BN_free(n);
    return text;
}

void keep_first_lines(const std::string& from, const std::string& to, size_t count) {
    std::ifstream in(from);
    std::ofstream out(to);
    std::string line;
    for (size_t i = 0; (count == 0 || i < count) && std::getline(in, line); ++i) out << line << '\n';
}

void print_load(const char* when) {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) < 0) return;
    std::printf("%s: %ld cores, load average %.2f %.2f %.2f\n", when, ::sysconf(_SC_NPROCESSORS_ONLN), load[0],
                load[1], load[2]);
}

constexpr int OPENSSL_RUNS_LEAST = 20;

struct Figures {
    ChildTimes sieve, screen;
    size_t found = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string bits = argc > 1 ? argv[1] : "2048";
    const size_t screened = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
    const int openssl_runs = std::max(argc > 3 ? std::atoi(argv[3]) : 21, OPENSSL_RUNS_LEAST);
    const std::string keysmith = sibling_program("keysmith");
    const unsigned cores = available_cores();
    char dir_template[] = "/tmp/moduli-bench-XXXXXX";
    if (!::mkdtemp(dir_template)) return 1;
    const std::string dir = dir_template;
    const std::string start = random_start(std::atoi(bits.c_str()) - 1);
    print_load("start");

    Figures runs[2];
    const unsigned workers[2] = {1, cores};
    size_t candidates = 0, kept = 0;
    for (int i = 0; i < 2; ++i) {
        const std::string j = std::to_string(workers[i]);
        const std::string all = dir + "/candidates" + j, some = dir + "/screened" + j, moduli = dir + "/moduli" + j;
        runs[i].sieve = run_timed({keysmith, "-G", all, "-b", bits, "-S", start, "-j", j});
        candidates = count_file_lines(all);
        keep_first_lines(all, some, screened);
        kept = count_file_lines(some);
        runs[i].screen = run_timed({keysmith, "-T", moduli, "-f", some, "-j", j});
        runs[i].found = count_file_lines(moduli);
        if (!runs[i].sieve.ok || !runs[i].screen.ok || runs[i].found == 0) {
            std::fprintf(stderr, "keysmith run with %s workers failed\n", j.c_str());
            return 1;
        }
        std::printf("keysmith, %u worker%s: -G %.1f s wall, %.1f s CPU (%zu candidates); -T of %zu: %.1f s wall, "
                    "%.1f s CPU, %zu safe primes\n",
                    workers[i], workers[i] == 1 ? "" : "s", runs[i].sieve.wall, runs[i].sieve.cpu, candidates, kept,
                    runs[i].screen.wall, runs[i].screen.cpu, runs[i].found);
        std::fflush(stdout);
    }
    if (runs[0].found != runs[1].found) std::printf("warning: the worker counts found different primes\n");

    std::vector<double> walls, cpus;
    double wall_total = 0, cpu_total = 0;
    for (int run = 0; run < openssl_runs; ++run) {
        const ChildTimes t = run_timed({"/usr/bin/openssl", "prime", "-generate", "-safe", "-bits", bits});
        if (!t.ok) {
            std::fprintf(stderr, "openssl run %d failed\n", run + 1);
            return 1;
        }
        walls.push_back(t.wall);
        cpus.push_back(t.cpu);
        wall_total += t.wall;
        cpu_total += t.cpu;
        std::printf("openssl run %d: %.2f s wall, %.2f s CPU\n", run + 1, t.wall, t.cpu);
        std::fflush(stdout);
    }
    const std::string rm = "rm -rf '" + dir + "'";
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());

    const double share = static_cast<double>(kept) / static_cast<double>(candidates);
    double wall[2], cpu[2], screen_wall[2], screen_cpu[2];
    for (int i = 0; i < 2; ++i) {
        const double found = static_cast<double>(runs[i].found);
        wall[i] = (runs[i].sieve.wall * share + runs[i].screen.wall) / found;
        cpu[i] = (runs[i].sieve.cpu * share + runs[i].screen.cpu) / found;
        screen_wall[i] = runs[i].screen.wall / found;
        screen_cpu[i] = runs[i].screen.cpu / found;
    }
    const double their_wall = median_of(walls), their_cpu = median_of(cpus);
    std::printf("%s-bit safe prime, openssl prime -safe (median of %d runs): %.3f s CPU, %.3f s wall (mean %.3f s CPU, "
                "%.3f s wall)\n",
                bits.c_str(), openssl_runs, their_cpu, their_wall, cpu_total / openssl_runs, wall_total / openssl_runs);
    std::printf("CPU per safe prime, keysmith -G and -T: 1 worker %.3f s, %u workers %.3f s; -T alone: %.3f s, %.3f s; "
                "against openssl's median: %.4f (1 worker), %.4f (%u workers)\n",
                cpu[0], cores, cpu[1], screen_cpu[0], screen_cpu[1], cpu[0] / their_cpu, cpu[1] / their_cpu, cores);
    std::printf("wall time per safe prime, keysmith -G and -T: 1 worker %.3f s, %u workers %.3f s (%.3f of one "
                "worker's); -T alone: %.3f s, %.3f s\n",
                wall[0], cores, wall[1], wall[1] / wall[0], screen_wall[0], screen_wall[1]);
    print_load("end");
    return 0;
}
