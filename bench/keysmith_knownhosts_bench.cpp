// keysmith -F and -R on known-hosts files of 10,000 and 100,000 lines, one
// file of plain names ("hostN.example.org,10.x.y.z") and one of hashed
// names, against a direct Python script doing the same job
// (bench/known_hosts_script.py: names compared directly, one HMAC per
// hashed name), run by the system interpreter by its absolute path. Each
// round runs both once, in alternating order; the times are the medians
// of the rounds, CPU time (user + system) and wall time, and a ratio is the
// median of the rounds' ratios, as the machine's speed drifts between
// rounds more than between the two runs of one. keysmith -H on the plain
// file is timed alone, as the script has no counterpart.
//
//   keysmith_knownhosts_bench [other-keysmith]
//
// With another keysmith binary (for example one built from an earlier
// commit) its CPU time is measured in the same rounds too.
//
// Each job is also measured against its floor, the system calls it makes
// with no line looked at: this program run as
// "keysmith_knownhosts_bench --floor find FILE" reads FILE in 128 KiB
// blocks; with "remove" it also writes every byte to a new file beside it,
// makes FILE.old a link to FILE and renames the new file over it. That is
// the kernel's part of the job, the same for keysmith and the script.
//
// The keys are 2048-bit RSA keys; the name looked for is that of the entry
// in the middle of the file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "childtimes.h"
#include "keys.h"
#include "keytext.h"
#include "knownhosts.h"
#include "startup.h"

namespace {

constexpr int ROUNDS = 15;
constexpr int DISTINCT_KEYS = 16;
constexpr char PYTHON[] = "/usr/bin/python3";

void write_known_hosts(const std::string& path, size_t lines, bool hashed, const std::vector<std::string>& keys) {
    std::ofstream out(path);
    for (size_t i = 0; i < lines; ++i) {
        const std::string host = "host" + std::to_string(i) + ".example.org";
        const std::string& key = keys[i % keys.size()];
        if (hashed)
            out << *host_hash(host.c_str(), nullptr, 0) << ' ' << key << '\n';
        else
            out << host << ",10." << (i >> 16 & 255) << '.' << (i >> 8 & 255) << '.' << (i & 255) << ' ' << key
                << '\n';
    }
}

void copy_file(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

std::string first_output_line(const std::string& command) {
    std::string line;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char text[256];
        if (std::fgets(text, sizeof text, p)) line = text;
        ::pclose(p);
    }
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

void print_load(const char* when) {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) < 0) return;
    std::printf("%s: %ld cores, load average %.2f %.2f %.2f\n", when, ::sysconf(_SC_NPROCESSORS_ONLN), load[0],
                load[1], load[2]);
}

// The floor of a job on `path` (see above); 0 when it was made.
int job_floor(const std::string& job, const std::string& path) {
    const bool rewrite = job == "remove";
    const int in = ::open(path.c_str(), O_RDONLY);
    std::string temp = path + ".XXXXXX";
    const int out = rewrite ? ::mkstemp(temp.data()) : -1;
    if (in == -1 || (rewrite && out == -1)) return 1;
    std::vector<char> block(1 << 17);
    for (ssize_t got; (got = ::read(in, block.data(), block.size())) != 0;) {
        if (got < 0) return 1;
        for (ssize_t put = 0; rewrite && put < got;) {
            const ssize_t n = ::write(out, block.data() + put, got - put);
            if (n < 0) return 1;
            put += n;
        }
    }
    if (::close(in) != 0) return 1;
    if (!rewrite) return 0;
    const std::string old = path + ".old";
    ::unlink(old.c_str());
    return ::close(out) != 0 || ::link(path.c_str(), old.c_str()) != 0 || ::rename(temp.c_str(), path.c_str()) != 0;
}

// The median of the ratios a[i] / b[i] of runs made in the same round.
double paired_ratio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i] / b[i]);
    return median_of(ratios);
}

struct Timings {
    std::vector<double> cpu, wall;
    void add(const ChildTimes& t) {
        cpu.push_back(t.cpu);
        wall.push_back(t.wall);
    }
};

// One operation: keysmith (and the other keysmith) and the script in the
// same rounds, alternating which goes first. For a rewrite the file is
// put back before every run. False when a run failed.
bool measure(const std::vector<std::vector<std::string>>& programs, const std::string& file,
             const std::string& fresh, bool rewrites, std::vector<Timings>& times) {
    times.assign(programs.size(), {});
    for (int round = 0; round < ROUNDS; ++round) {
        for (size_t k = 0; k < programs.size(); ++k) {
            const size_t which = round % 2 ? programs.size() - 1 - k : k;
            if (rewrites) copy_file(fresh, file);
            const ChildTimes t = run_timed(programs[which]);
            if (!t.ok) {
                std::fprintf(stderr, "%s failed\n", programs[which][0].c_str());
                return false;
            }
            times[which].add(t);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--floor") return job_floor(argv[2], argv[3]);
    crypto_init();
    const std::string keysmith = sibling_program("keysmith");
    const std::string self = sibling_program("keysmith_knownhosts_bench");
    const std::string other = argc > 1 ? argv[1] : "";
    const std::string script = std::string(SOURCE_DIR) + "/bench/known_hosts_script.py";
    char dir_template[] = "/tmp/knownhosts-bench-XXXXXX";
    if (!::mkdtemp(dir_template)) return 1;
    const std::string dir = dir_template;

    std::printf("baseline: %s (%s) %s; medians of %d alternating rounds\n", PYTHON,
                first_output_line(std::string(PYTHON) + " --version 2>&1").c_str(), script.c_str(), ROUNDS);
    print_load("start");
    std::vector<std::string> keys;
    for (int i = 0; i < DISTINCT_KEYS; ++i) keys.push_back(*key_text(key_generate(KEY_RSA, 2048).get()));

    bool ok = true;
    for (size_t lines : {10000, 100000}) {
        for (const bool hashed : {false, true}) {
            const std::string fresh = dir + "/fresh", file = dir + "/known_hosts";
            write_known_hosts(fresh, lines, hashed, keys);
            const std::string wanted = "host" + std::to_string(lines / 2 + 1) + ".example.org";
            for (const bool remove : {false, true}) {
                const std::string& path = remove ? file : fresh;
                std::vector<std::vector<std::string>> programs = {
                    {keysmith, remove ? "-R" : "-F", wanted, "-f", path},
                    {PYTHON, script, remove ? "remove" : "find", wanted, path}};
                const size_t floor_at = programs.size();
                programs.push_back({self, "--floor", remove ? "remove" : "find", path});
                const size_t other_at = programs.size();
                if (!other.empty()) programs.push_back({other, remove ? "-R" : "-F", wanted, "-f", path});
                std::vector<Timings> t;
                if (!measure(programs, file, fresh, remove, t)) {
                    ok = false;
                    continue;
                }
                const double ours = median_of(t[0].cpu), python = median_of(t[1].cpu);
                std::printf("%6zu %s lines, %s: keysmith %.4f s CPU (%.4f s wall), Python %.4f s CPU (%.4f s wall): "
                            "%.3f of its CPU time, %.3f of its wall time\n",
                            lines, hashed ? "hashed" : "plain ", remove ? "-R" : "-F", ours, median_of(t[0].wall),
                            python, median_of(t[1].wall), paired_ratio(t[0].cpu, t[1].cpu),
                            paired_ratio(t[0].wall, t[1].wall));
                const double floor = median_of(t[floor_at].cpu);
                std::printf("%6s the job's floor: %.4f s CPU, %.3f of the script's; beyond it keysmith takes "
                            "%.4f s, %.3f of what the script takes beyond it\n",
                            "", floor, floor / python, ours - floor, (ours - floor) / (python - floor));
                if (!other.empty())
                    std::printf("%6s %s: %.4f s CPU; this keysmith takes %.3f of its CPU time\n", "", other.c_str(),
                                median_of(t[other_at].cpu), paired_ratio(t[0].cpu, t[other_at].cpu));
                std::fflush(stdout);
            }
            if (!hashed) {
                std::vector<Timings> t;
                if (measure({{keysmith, "-H", "-f", file}}, file, fresh, true, t))
                    std::printf("%6zu plain  lines, -H: keysmith %.4f s CPU (%.4f s wall)\n", lines,
                                median_of(t[0].cpu), median_of(t[0].wall));
                else
                    ok = false;
            }
        }
    }
    print_load("end");
    const std::string rm = "rm -rf '" + dir + "'";
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    return ok ? 0 : 1;
}
