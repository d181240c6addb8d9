#include "certoptions.h"

#include <ctime>

#include "certtime.h"

void parse_validity_option(KeysmithSettings& s, const char* arg) {
    parse_validity_interval(arg, static_cast<uint64_t>(std::time(nullptr)), &s.cert_valid_from,
                            &s.cert_valid_to);
}
