/*
 * Forks and execs a program, waits for it, and turns the kernel's usage record for that child into
 * wall and CPU seconds. The other functions stand alone and share no state: they find a
 * neighbouring program, count line feeds and take a median.
 */
#include "childtimes.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

ChildTimes run_timed(const std::vector<std::string>& argv, const std::string& out) {
    ChildTimes times;
    // What the benchmark printed so far goes out once, not again from the child.
    std::fflush(nullptr);
    // The clock starts before the fork, so the wall time includes process creation and exec.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen("/dev/null", "w", stderr)) ::_exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    // A failed fork or wait returns the defaults: ok false, both times zero.
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return times;
    times.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    times.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Failed redirection or exec exits with 127, so ok is false although the times are filled in.
    times.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return times;
}

std::string sibling_program(const std::string& name) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    std::string path(self, static_cast<size_t>(n));
    // Keeps the directory with its slash: "/b/x" and name "y" give "/b/y".
    return path.substr(0, path.rfind('/') + 1) + name;
}

size_t count_file_lines(const std::string& path) {
    std::ifstream in(path);
    return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // For 1, 2, 3, 10 the middle pair gives 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
