/*
 * Prepares a process for its real work: standard descriptors, the OpenSSL version check, providers
 * and engines, plus parsers for times and numbers. crypto_init and gost_engine both go through
 * load_providers, which acts once, so either may be called first. An exit handler unloads the
 * providers, while the bound engine stays cached. The descriptor, version and seeding checks end
 * the program on failure; the parsers and set_nonblock report through their results.
 */
#include "startup.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include "logging.h"

extern "C" char* __progname;

namespace {
ENGINE* cached_gost_engine = nullptr;
OSSL_PROVIDER* loaded_providers[2] = {nullptr, nullptr};

// At exit, before the library's own clean-up (registered earlier, so run
// later): a provider left loaded until then keeps the state it made.
void unload_providers() {
    for (OSSL_PROVIDER*& provider : loaded_providers) {
        if (provider) OSSL_PROVIDER_unload(provider);
        provider = nullptr;
    }
}

void load_providers() {
    // Blowfish, CAST5, RC4 and single DES live in the legacy provider; loading
    // any provider explicitly disables the implicit default, so load both.
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    // A provider that fails to load leaves null here, which unload_providers skips.
    loaded_providers[0] = OSSL_PROVIDER_load(nullptr, "default");
    loaded_providers[1] = OSSL_PROVIDER_load(nullptr, "legacy");
    std::atexit(unload_providers);
}
}  // namespace

void ensure_std_descriptors() {
    // open takes the lowest free number. With 0 and 2 closed it returns 0, and the loop then finds
    // 0 and 1 open and copies 0 onto 2.
    int nullfd = ::open("/dev/null", O_RDWR);
    if (nullfd == -1) {
        std::fprintf(stderr, "Couldn't open /dev/null: %s\n", std::strerror(errno));
        std::exit(1);
    }
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFL) == -1 && ::dup2(nullfd, fd) == -1) {
            std::fprintf(stderr, "dup2: %s\n", std::strerror(errno));
            std::exit(1);
        }
    }
    // A number up to 2 now serves as a standard descriptor and must stay open.
    if (nullfd > 2) ::close(nullfd);
}

// The argument is ignored: the C library keeps the last component of argv[0] in __progname.
std::string program_name(const char*) { return __progname; }

void check_crypto_version() {
    const unsigned long built = OPENSSL_VERSION_NUMBER;
    const unsigned long running = OpenSSL_version_num();
    // The XOR leaves the bits that differ, and the mask ignores bits 4 to 11: 0x30000020 and
    // 0x300000b0 pass, 0x30000020 and 0x30100020 do not.
    if ((built ^ running) & ~0xff0UL)
        fatal("OpenSSL version mismatch. Built against %lx, you have %lx", built, running);
}

void check_random_seeded() {
    if (RAND_status() != 1) fatal("PRNG is not seeded");
}

ENGINE* crypto_init() {
    ERR_load_crypto_strings();
    OPENSSL_add_all_algorithms_noconf();
    load_providers();
    ENGINE_load_builtin_engines();
    ENGINE_register_all_complete();
    return gost_engine();
}

ENGINE* gost_engine() {
    if (cached_gost_engine) return cached_gost_engine;
    load_providers();
    ENGINE_load_builtin_engines();
    cached_gost_engine = ENGINE_by_id("gost");
    // A missing engine leaves an entry in the error queue, which could be taken for the failure of
    // a later call.
    ERR_clear_error();
    if (!cached_gost_engine) return nullptr;
    if (!ENGINE_set_default(cached_gost_engine, 0xFFFF)) {
        // Gives back the reference that ENGINE_by_id returned; on success the cache keeps it.
        ENGINE_free(cached_gost_engine);
        cached_gost_engine = nullptr;
        ERR_clear_error();
        return nullptr;
    }
    return cached_gost_engine;
}

int set_nonblock(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags == -1) {
        error("fcntl(%d, F_GETFL, 0): %s", fd, std::strerror(errno));
        return -1;
    }
    if (flags & O_NONBLOCK) {
        debug3("fd %d is O_NONBLOCK", fd);
        return 0;
    }
    debug2("fd %d setting O_NONBLOCK", fd);
    // F_SETFL replaces the status flags as a whole, so the ones already set are passed along.
    if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) {
        debug1("fcntl(%d, F_SETFL, O_NONBLOCK): %s", fd, std::strerror(errno));
        return -1;
    }
    return 0;
}

long parse_time_interval(const char* text) {
    if (text == nullptr || *text == '\0') return -1;
    long total = 0;
    const char* p = text;
    // Each pass adds one term: "1h30m" gives 3600, then 30 times 60, together 5400. Units may
    // repeat and come in any order; a final number without a unit counts as seconds.
    while (*p) {
        if (*p < '0' || *p > '9') return -1;  // a term without digits, or a sign
        char* endp;
        errno = 0;
        long value = std::strtol(p, &endp, 10);
        if (errno == ERANGE || value < 0) return -1;
        long multiplier = 1;
        switch (*endp) {
        case '\0': break;
        case 's': case 'S': ++endp; break;
        case 'm': case 'M': multiplier = 60; ++endp; break;
        case 'h': case 'H': multiplier = 3600; ++endp; break;
        case 'd': case 'D': multiplier = 86400; ++endp; break;
        case 'w': case 'W': multiplier = 604800; ++endp; break;
        default:
            if (*endp < '0' || *endp > '9') return -1;
        }
        // A span beyond the long type is no interval, rather than a wrapped one.
        if (__builtin_mul_overflow(value, multiplier, &value) ||
            __builtin_add_overflow(total, value, &total))
            return -1;
        p = endp;
    }
    return total;
}

long long parse_bounded_number(const char* text, long long minimum, long long maximum,
                               const char** errstr) {
    const int saved_errno = errno;
    *errstr = nullptr;
    if (minimum > maximum || text == nullptr || *text == '\0') {
        *errstr = "invalid";
        return 0;
    }
    char* endp;
    errno = 0;
    // strtoll skips leading blanks and accepts a sign. On overflow it returns the nearest limit
    // with ERANGE, so the tests below look at both.
    long long value = std::strtoll(text, &endp, 10);
    if (endp == text || *endp != '\0') {
        *errstr = "invalid";
        value = 0;
    } else if ((value == LLONG_MIN && errno == ERANGE) || value < minimum) {
        *errstr = "too small";
        value = 0;
    } else if ((value == LLONG_MAX && errno == ERANGE) || value > maximum) {
        *errstr = "too large";
        value = 0;
    }
    // Only success restores errno. After a failed conversion it stays as strtoll left it, such as
    // ERANGE on overflow.
    if (*errstr == nullptr) errno = saved_errno;
    return value;
}
