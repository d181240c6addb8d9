/*
 * Converts between the text of a -V argument and a pair of times in seconds since 1970.
 * parse_validity_interval splits the argument and hands each side to the relative or the absolute
 * parser; format_validity_interval goes the other way for display. Absolute times are read and
 * shown in local time, and bad input is fatal.
 */
#include "certtime.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "logging.h"
#include "startup.h"

uint64_t parse_relative_cert_time(const char* text, uint64_t base) {
    // The first character is skipped as the sign; anything but '-' counts forward.
    const long span = parse_time_interval(text + 1);
    if (span == -1) fatal("Invalid relative certificate time %s", text);
    if (text[0] == '-') {
        // The subtraction is unsigned, so going back past 0 would wrap to a time far in the
        // future.
        if (static_cast<uint64_t>(span) > base)
            fatal("Certificate time %s cannot be represented", text);
        return base - span;
    }
    return base + span;
}

uint64_t parse_absolute_cert_time(const char* text) {
    char rearranged[32];
    const char* pattern;
    // The length picks the form: 8 characters are a date, 14 a date with time. Separators are put
    // in for strptime, so "20240131" is parsed as "2024-01-31".
    switch (std::strlen(text)) {
    case 8:
        pattern = "%Y-%m-%d";
        std::snprintf(rearranged, sizeof rearranged, "%.4s-%.2s-%.2s", text, text + 4, text + 6);
        break;
    case 14:
        pattern = "%Y-%m-%dT%H:%M:%S";
        std::snprintf(rearranged, sizeof rearranged, "%.4s-%.2s-%.2sT%.2s:%.2s:%.2s", text,
                      text + 4, text + 6, text + 8, text + 10, text + 12);
        break;
    default:
        fatal("Invalid certificate time format %s", text);
    }
    struct tm tm = {};
    const char* rest = strptime(rearranged, pattern, &tm);
    if (rest == nullptr || *rest != '\0') fatal("Invalid certificate time %s", text);
    const time_t t = mktime(&tm);
    // This catches both dates before 1970 and mktime's failure value of -1.
    if (t < 0) fatal("Certificate time %s cannot be represented", text);
    return static_cast<uint64_t>(t);
}

void parse_validity_interval(const char* arg, uint64_t now, uint64_t* valid_from,
                             uint64_t* valid_to) {
    // A lone "+span" is a life counted from now. Its start is set back to a full minute at least
    // 59 seconds ago: 1000 gives 941 / 60 = 15, so 900.
    if (arg[0] == '+' && std::strchr(arg, ':') == nullptr) {
        const long span = parse_time_interval(arg + 1);
        if (span == -1) fatal("Invalid relative certificate life %s", arg);
        *valid_to = now + span;
        *valid_from = ((now - 59) / 60) * 60;
        return;
    }
    const std::string_view whole = arg;
    const size_t colon = whole.find(':');
    // Both sides must be non-empty, which the look at the first character below relies on.
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == whole.size())
        fatal("Invalid certificate life specification %s", arg);
    const std::string from(whole.substr(0, colon)), to(whole.substr(colon + 1));
    // A relative start counts from now, but a relative end counts from the start, so the start
    // must be worked out first: at 1000, "-100:+600" runs from 900 to 1500.
    auto relative = [](const std::string& t) { return t[0] == '+' || t[0] == '-'; };

    *valid_from = relative(from) ? parse_relative_cert_time(from.c_str(), now)
                                 : parse_absolute_cert_time(from.c_str());
    *valid_to = relative(to) ? parse_relative_cert_time(to.c_str(), *valid_from)
                             : parse_absolute_cert_time(to.c_str());
    if (*valid_from >= *valid_to) fatal("Empty certificate validity interval");
}

namespace {

std::string format_cert_time(uint64_t when) {
    // Times past the 32-bit range are shown at its end.
    const time_t t = static_cast<time_t>(when > 2147483647 ? 2147483647 : when);
    struct tm tm;
    char text[32];
    localtime_r(&t, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

}  // namespace

std::string format_validity_interval(uint64_t valid_from, uint64_t valid_to) {
    // A start of 0 and an end of UINT64_MAX stand for open ends, so they are tested before any
    // time is formatted.
    if (valid_from == 0 && valid_to == UINT64_MAX) return "forever";
    if (valid_from == 0) return "before " + format_cert_time(valid_to);
    if (valid_to == UINT64_MAX) return "after " + format_cert_time(valid_from);
    return "from " + format_cert_time(valid_from) + " to " + format_cert_time(valid_to);
}
