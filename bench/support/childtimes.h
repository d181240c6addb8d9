// Running a program as a benchmark step: its wall-clock time and the CPU
// time it used (all its threads, user and system), read from the kernel's
// accounting of the finished child.
#pragma once

#include <string>
#include <vector>

struct ChildTimes {
    bool ok = false;  // it ran and exited with status 0
    double wall = 0;
    double cpu = 0;
};

// Runs argv with standard output to `out` and standard error to /dev/null.
ChildTimes run_timed(const std::vector<std::string>& argv, const std::string& out = "/dev/null");
// The path of a program built beside the running benchmark.
std::string sibling_program(const std::string& name);
// The number of lines of a file.
size_t count_file_lines(const std::string& path);
double median_of(std::vector<double> values);
