// keysmith -F, -R and -H on known-hosts files of 1000, 10000 and 100000
// lines, against a simple Python script doing the -F lookup in the same
// run (bench/known_hosts_lookup.py), and against another keysmith binary
// when one is named (for example one built from an earlier commit).
//
//   keysmith_knownhosts_bench [other-keysmith]
//
// The files hold 2048-bit RSA keys, half the entries under plain names
// ("hostN.example.org,10.x.y.z"), half under hashed names; the name looked
// for is that of a hashed entry in the middle. Each figure is the best wall
// time of five runs.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "childtimes.h"
#include "keys.h"
#include "keytext.h"
#include "knownhosts.h"
#include "startup.h"

namespace {

constexpr int RUNS = 5;
constexpr int DISTINCT_KEYS = 16;

void write_known_hosts(const std::string& path, size_t lines, const std::vector<std::string>& keys) {
    std::ofstream out(path);
    for (size_t i = 0; i < lines; ++i) {
        const std::string host = "host" + std::to_string(i) + ".example.org";
        const std::string& key = keys[i % keys.size()];
        if (i % 2)
            out << *host_hash(host.c_str(), nullptr, 0) << ' ' << key << '\n';
        else
            out << host << ",10." << (i >> 16 & 255) << '.' << (i >> 8 & 255) << '.' << (i & 255) << ' ' << key
                << '\n';
    }
}

// The best wall time of RUNS runs; `fresh` (when given) is copied over the
// file before each run, for the operations that rewrite it.
double best_wall(const std::vector<std::string>& argv, const std::string& file = "", const std::string& fresh = "") {
    double best = 1e9;
    for (int run = 0; run < RUNS; ++run) {
        if (!fresh.empty()) {
            std::ifstream in(fresh, std::ios::binary);
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << in.rdbuf();
        }
        const ChildTimes t = run_timed(argv);
        // -F of a name that occurs once succeeds; the rewrites too.
        if (!t.ok) return -1;
        if (t.wall < best) best = t.wall;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    crypto_init();
    const std::string keysmith = sibling_program("keysmith");
    const std::string other = argc > 1 ? argv[1] : "";
    const std::string script = std::string(SOURCE_DIR) + "/bench/known_hosts_lookup.py";
    char dir_template[] = "/tmp/knownhosts-bench-XXXXXX";
    if (!::mkdtemp(dir_template)) return 1;
    const std::string dir = dir_template;

    std::vector<std::string> keys;
    for (int i = 0; i < DISTINCT_KEYS; ++i) keys.push_back(*key_text(key_generate(KEY_RSA, 2048).get()));

    for (size_t lines : {1000, 10000, 100000}) {
        const std::string fresh = dir + "/fresh", file = dir + "/known_hosts";
        write_known_hosts(fresh, lines, keys);
        const std::string wanted = "host" + std::to_string(lines / 2 + 1) + ".example.org";
        std::vector<std::string> programs = {keysmith};
        if (!other.empty()) programs.push_back(other);
        std::vector<double> find, remove, hash;
        for (const auto& program : programs) {
            find.push_back(best_wall({program, "-F", wanted, "-f", fresh}));
            remove.push_back(best_wall({program, "-R", wanted, "-f", file}, file, fresh));
            hash.push_back(best_wall({program, "-H", "-f", file}, file, fresh));
        }
        const double python = best_wall({"python3", script, wanted, fresh});
        std::printf("%6zu lines: -F %.4f s, -R %.4f s, -H %.4f s; Python lookup %.4f s (-F takes %.3f of its time)\n",
                    lines, find[0], remove[0], hash[0], python, find[0] / python);
        if (programs.size() > 1)
            std::printf("%6zu lines, %s: -F %.4f s, -R %.4f s, -H %.4f s; this keysmith takes %.3f, %.3f, %.3f "
                        "of its time\n",
                        lines, other.c_str(), find[1], remove[1], hash[1], find[0] / find[1], remove[0] / remove[1],
                        hash[0] / hash[1]);
        std::fflush(stdout);
    }
    const std::string rm = "rm -rf '" + dir + "'";
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    return 0;
}
