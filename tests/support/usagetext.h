// The options a program's usage text (its --help) names, for the tests that
// hold the manual pages and the shell completion to them.
#pragma once

#include <set>
#include <string>

// The option letters: "  -a trials ..." lines and "[-46Hv]" groups alike.
std::set<char> usage_letters(const std::string& usage);
// The long options ("--name"), without their arguments.
std::set<std::string> usage_long_options(const std::string& usage);
// The usage text of a built program of the suite.
std::string program_usage(const std::string& program);
