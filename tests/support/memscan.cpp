#include "memscan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

// Mappings larger than this are reservations (a sanitizer's shadow memory,
// say), not memory the program wrote.
constexpr unsigned long LARGEST_REGION = 1ul << 30;
constexpr size_t PIECE = 1 << 20;

bool process_memory_contains(pid_t pid, const std::string& needle) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream maps(proc + "/maps");
    const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (!maps || mem < 0) throw std::runtime_error("cannot read the memory of " + proc);
    bool found = false;
    std::string line;
    std::vector<char> piece(PIECE + needle.size());
    while (!found && std::getline(maps, line)) {
        unsigned long start = 0, end = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &start, &end, perms) != 3 || perms[1] != 'w' ||
            end - start > LARGEST_REGION)
            continue;
        // Pieces overlap by the needle's length, so that no match is cut.
        for (unsigned long at = start; !found && at < end; at += PIECE) {
            const size_t want = std::min<unsigned long>(piece.size(), end - at);
            const ssize_t got = pread(mem, piece.data(), want, static_cast<off_t>(at));
            if (got <= 0) continue;
            found = std::search(piece.begin(), piece.begin() + got, needle.begin(), needle.end()) != piece.begin() + got;
        }
    }
    close(mem);
    return found;
}
