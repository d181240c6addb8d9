/*
 * Runs a program for its help text and picks the option names out with regular expressions,
 * collecting them in sets so that repeats count once.
 */
#include "usagetext.h"

#include <regex>

#include "testutil.h"

std::set<char> usage_letters(const std::string& usage) {
    std::set<char> letters;
    // The hyphen must follow a blank, a bracket or the start, which excludes "host-key" and
    // "--name".
    static const std::regex option(R"((^|[\s\[])-([A-Za-z0-9]+))");
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option);
         it != std::sregex_iterator(); ++it) {
        // In "[-46Hv]" the group starts at 2 and is 4 long, so index 6 holds the ']'.
        const std::string group = (*it)[2];
        // "-a trials" names one letter; "[-46Hv]" names each of its letters.
        if (group.size() == 1 || usage[it->position(2) + group.size()] == ']')
            letters.insert(group.begin(), group.end());
    }
    return letters;
}

std::set<std::string> usage_long_options(const std::string& usage) {
    std::set<std::string> names;
    // The match ends before '=', so "--name=value" gives "--name".
    static const std::regex option(R"((^|[\s\[])(--[a-z][a-z0-9-]*))");
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option);
         it != std::sregex_iterator(); ++it)
        names.insert((*it)[2]);
    return names;
}

std::string program_usage(const std::string& program) {
    RunOptions no_agent;
    no_agent.unset_env.push_back("SSH_AUTH_SOCK");
    return run_program({program_path(program), "--help"}, no_agent).out;
}
