// What keyfeed's options ask for, filled while the options are read.
#pragma once

#include <cstdint>

#include "fingerprint.h"

struct FeedSettings {
    uint32_t lifetime = 0;            // seconds for added keys; 0 = none
    int confirm = 0;                  // added keys need confirmation for each use
    int deleting = 0;                 // remove the named keys instead of adding them
    const char* provider = nullptr;   // PKCS#11 provider to add or remove
    int fingerprint_digest = FP_DIGEST_MD5;  // -E: the digest -l shows
};
