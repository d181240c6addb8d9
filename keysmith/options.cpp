/*
 * Turns the command line into a KeysmithSettings and refuses what cannot be run. parse_options
 * walks the options in order and checks single values as it meets them; a bad one ends in fatal or
 * usage. Rules that involve several options wait for check_arguments, which needs the finished
 * settings because options may come in any order. check_bits_floor likewise waits until the caller
 * knows which key type the size is for.
 */
#include "options.h"

#include <getopt.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include <openssl/bn.h>

#include "certoptions.h"
#include "exitstatus.h"
#include "keys.h"
#include "moduli.h"
#include "passphrases.h"
#include "pubfile.h"
#include "startup.h"

namespace {

// Options come first; parsing stops at the first argument that is not one
// ("+"). -g takes no argument.
constexpr const char OPTION_STRING[] =
    "+degiqpclBHLhvxXyE:F:b:f:t:D:I:P:N:n:O:C:r:R:T:G:M:S:s:a:V:W:j:";

// The long options: the old and new passphrase from a file, as -P and -N
// give them on the command line (where every user's ps shows them).
enum LongOption { OLD_PASSPHRASE_FILE = 0x100, NEW_PASSPHRASE_FILE };
// The codes start at 0x100, above any option character, so both kinds share one switch. The null
// third field makes getopt_long return the code, and the zero entry ends the table.
constexpr option LONG_OPTIONS[] = {
    {"old-passphrase-file", required_argument, nullptr, OLD_PASSPHRASE_FILE},
    {"new-passphrase-file", required_argument, nullptr, NEW_PASSPHRASE_FILE},
    {nullptr, 0, nullptr, 0},
};

// Kept apart from OPTION_STRING and the switch in parse_options, so a new option needs an entry in
// each. -d, -x and -X are accepted but not listed.
constexpr const char* USAGE_LINES[] = {
    "  -a trials   Number of trials for screening DH-GEX moduli.\n",
    "  -B          Show bubblebabble digest of key file.\n",
    "  -b bits     Number of bits in the key to create.\n",
    "  -C comment  Provide new comment.\n",
    "  -c          Change comment in private and public key files.\n",
    "  -D pkcs11   Download public key from pkcs11 token.\n",
    "  -E hash     Hash algorithm of fingerprints: md5 (default) or sha256.\n",
    "  -e          Convert Brenvix to RFC 4716 key file.\n",
    "  -F hostname Find hostname in known hosts file.\n",
    "  -f filename Filename of the key file.\n",
    "  -G file     Generate candidates for DH-GEX moduli.\n",
    "  -g          Use generic DNS resource record format.\n",
    "  -H          Hash names in known_hosts file.\n",
    "  -h          Generate host certificate instead of a user certificate.\n",
    "  -I key_id   Key identifier to include in certificate.\n",
    "  -i          Convert RFC 4716 to Brenvix key file.\n",
    "  -j workers  Number of workers for DH-GEX moduli (default: one per core).\n",
    "  -L          Print the contents of a certificate.\n",
    "  -l          Show fingerprint of key file.\n",
    "  -M memory   Amount of memory (MB) to use for generating DH-GEX moduli.\n",
    "  -n name,... User/host principal names to include in certificate\n",
    "  -N phrase   Provide new passphrase.\n",
    "  -O cnstr    Specify a certificate constraint.\n",
    "  -P phrase   Provide old passphrase.\n",
    "  -p          Change passphrase of private key file.\n",
    "  -q          Quiet.\n",
    "  -R hostname Remove host from known_hosts file.\n",
    "  -r hostname Print DNS resource record.\n",
    "  -s ca_key   Certify keys with CA key.\n",
    "  -S start    Start point (hex) for generating DH-GEX moduli.\n",
    "  -T file     Screen candidates for DH-GEX moduli.\n",
    "  -t type     Specify type of key to create.\n",
    "  -V from:to  Specify certificate validity interval.\n",
    "  -v          Verbose.\n",
    "  -W gen      Generator to use for generating DH-GEX moduli.\n",
    "  -y          Read private key file and print public key.\n",
    "  --old-passphrase-file file  Read the old passphrase from the first line of file.\n",
    "  --new-passphrase-file file  Read the new passphrase from the first line of file.\n",
};

// An unsigned 32-bit option argument within [minimum, maximum]; *reason is
// set ("invalid", "too small", "too large") when it is out of bounds.
uint32_t parse_u32(const char* text, uint32_t minimum, uint32_t maximum, const char** reason) {
    // The bounds are 32-bit, so a number within them survives the cast. Callers pass an
    // uninitialised reason and test it afterwards, so it has to be set to null on success too.
    return static_cast<uint32_t>(parse_bounded_number(text, minimum, maximum, reason));
}

// -G and -T share this path: with both given, the later one decides it. The longest path taken has
// MODULI_PATH_SIZE - 1 characters.
void set_moduli_path(KeysmithSettings& s, const char* path) {
    if (std::strlen(path) >= MODULI_PATH_SIZE) fatal("Output filename too long");
    s.moduli_path = path;
}

// The first -v goes from INFO to DEBUG1, and later ones climb a step at a time. At DEBUG3 another
// -v changes nothing.
void raise_verbosity(KeysmithSettings& s) {
    if (s.log_level == LOG_LEVEL_INFO)
        s.log_level = LOG_LEVEL_DEBUG1;
    else if (s.log_level >= LOG_LEVEL_DEBUG1 && s.log_level < LOG_LEVEL_DEBUG3)
        ++s.log_level;
}

// Whether some key type takes exactly this size (a curve's).
bool size_of_some_type(uint32_t bits) {
    // Relies on key types being numbered from 0 without gaps: the first unknown number ends the
    // search, and types beyond it would not be seen.
    for (int type = 0; key_type_known(type); ++type)
        if (key_type_lists_size(type, bits)) return true;
    return false;
}

// The message goes to standard output but the usage text to standard error; usage flushes the
// first before writing the second, which keeps them in order on a terminal.
[[noreturn]] void refuse(const KeysmithSettings& s, const char* message) {
    std::fputs(message, stdout);
    usage(s);
}

}  // namespace

void write_usage(std::FILE* out, const char* program) {
    std::fprintf(out, "usage: %s [options]\n", program);
    std::fputs("Options:\n", out);
    for (const char* line : USAGE_LINES) std::fputs(line, out);
}

void usage(const KeysmithSettings& s) {
    std::fflush(stdout);
    write_usage(stderr, s.program.c_str());
    keysmith_exit(1);
}

void parse_options(int argc, char** argv, KeysmithSettings& s) {
    int opt;
    while ((opt = ::getopt_long(argc, argv, OPTION_STRING, LONG_OPTIONS, nullptr)) != -1) {
        switch (opt) {
        case 'a': {
            const char* reason;
            s.trials = parse_u32(optarg, 1, UINT32_MAX, &reason);
            if (reason) fatal("Invalid number of trials: %s (%s)", optarg, reason);
            break;
        }
        case 'B': s.print_bubblebabble = true; break;
        case 'b': {
            const char* reason;
            s.bits = parse_u32(optarg, 1, BITS_MAX, &reason);
            // The key type may not be known yet, as -t can still follow, so a size below BITS_MIN
            // passes if any type lists it. check_bits_floor repeats the test for the actual type.
            // A reason already found is kept.
            if (!reason && s.bits < BITS_MIN && !size_of_some_type(s.bits)) reason = "too small";
            if (reason) fatal("Bits has bad value %s (%s)", optarg, reason);
            break;
        }
        case 'C':
            check_comment_line(optarg);
            s.new_comment = optarg;
            break;
        case 'c': s.change_comment = true; break;
        case 'D': s.pkcs11_provider = optarg; break;
        // Short for "-t dsa": both set the same field, so the later of -d and -t wins.
        case 'd': s.key_type_name = "dsa"; break;
        case 'E': {
            const std::optional<int> digest = fingerprint_digest_from_name(optarg);
            if (!digest) fatal("Invalid hash algorithm \"%s\"", optarg);
            s.fingerprint_digest = *digest;
            break;
        }
        case 'e':
        case 'x': s.convert_to = true; break;
        case 'F':
            // -F, -R and -r all store their host in rr_hostname, so the last one given supplies
            // the name even though the find and delete flags are both kept.
            s.find_host = true;
            s.rr_hostname = optarg;
            break;
        case 'f':
            if (std::strlen(optarg) >= IDENTITY_FILE_SIZE) fatal("Identity filename too long");
            s.identity_file = optarg;
            // Records that -f was given at all; without it, run_screen_moduli reads standard
            // input.
            s.have_identity = true;
            break;
        case 'G':
            s.generate_moduli = true;
            set_moduli_path(s, optarg);
            break;
        case 'g': s.print_generic = true; break;
        case 'H': s.hash_hosts = true; break;
        case 'h':
            s.cert_type = CERT_TYPE_HOST;
            // Cleared when -h is met, not after the loop, so flags set earlier on the command line
            // are dropped while those set later stay.
            s.permission_flags = 0;
            break;
        case 'I': s.cert_key_id = optarg; break;
        case 'i':
        case 'X': s.convert_from = true; break;
        case 'j': {
            const char* reason;
            // A minimum of 1 keeps 0 free to mean "not given", which worker_count turns into the
            // number of available cores. -b, -M and -W refuse 0 for the same reason: the moduli
            // runs read it as the default size, no memory amount and no wanted generator.
            s.workers = parse_u32(optarg, 1, MODULI_WORKERS_MAX, &reason);
            if (reason) fatal("Number of workers is %s: %s", reason, optarg);
            break;
        }
        case 'L': s.show_cert = true; break;
        case 'l': s.print_fingerprint = true; break;
        case 'M': {
            const char* reason;
            s.memory_mb = parse_u32(optarg, 1, UINT32_MAX, &reason);
            if (reason) fatal("Memory limit is %s: %s", reason, optarg);
            break;
        }
        case 'N': s.new_passphrase = SecureString(optarg); break;
        case 'n': s.cert_principals = optarg; break;
        case 'O': apply_permission_option(s, optarg); break;
        case 'P': s.old_passphrase = SecureString(optarg); break;
        case 'p': s.change_passphrase = true; break;
        case 'q': s.quiet = true; break;
        case 'R':
            s.delete_host = true;
            s.rr_hostname = optarg;
            break;
        case 'r': s.rr_hostname = optarg; break;
        case 'S': {
            // Given a null pointer, BN_hex2bn allocates the number itself, and start_point then
            // takes ownership of it.
            BIGNUM* start = nullptr;
            if (BN_hex2bn(&start, optarg) == 0) fatal("Invalid start point.");
            s.start_point.reset(start);
            break;
        }
        case 's': s.ca_key_path = optarg; break;
        case 'T':
            s.screen_moduli = true;
            set_moduli_path(s, optarg);
            break;
        case 't': s.key_type_name = optarg; break;
        case 'V': parse_validity_option(s, optarg); break;
        case 'v': raise_verbosity(s); break;
        case 'W': {
            const char* reason;
            s.generator_wanted = parse_u32(optarg, 1, UINT32_MAX, &reason);
            if (reason) fatal("Desired generator has bad value: %s (%s)", optarg, reason);
            break;
        }
        case 'y': s.print_public = true; break;
        case OLD_PASSPHRASE_FILE: s.old_passphrase = read_passphrase_file(optarg); break;
        case NEW_PASSPHRASE_FILE: s.new_passphrase = read_passphrase_file(optarg); break;
        // getopt_long has already printed its own message about an unknown option or a missing
        // argument; usage ends the run with status 1.
        default: usage(s);
        }
    }
    // Everything from the first non-option word on is a file, even if it starts with a dash: "-s
    // ca a.pub -q" gives the files a.pub and -q, and does not make the run quiet.
    for (int i = optind; i < argc; ++i) s.file_args.emplace_back(argv[i]);
}

// A size of 0 means none was given and passes. A small size that parse_options let through for the
// sake of one type is still refused here for a type that does not list it.
void check_bits_floor(const KeysmithSettings& s, int type) {
    if (s.bits != 0 && s.bits < BITS_MIN && !key_type_lists_size(type, s.bits))
        fatal("Bits has bad value %u (too small)", static_cast<unsigned>(s.bits));
}

void check_arguments(const KeysmithSettings& s) {
    // File arguments belong to certifying alone: with -s at least one is needed, and without it
    // none is taken, so a key file for other work has to come through -f.
    if (s.ca_key_path) {
        if (s.file_args.empty()) refuse(s, "Too few arguments.\n");
    } else if (!s.file_args.empty()) {
        refuse(s, "Too many arguments.\n");
    }
    if (s.change_passphrase && s.change_comment) refuse(s, "Can only have one of -p and -c.\n");
    // -R together with -H passes this check; only their use with -l is refused.
    if (s.print_fingerprint && (s.delete_host || s.hash_hosts))
        refuse(s, "Can only have one of -l and -R or -H.\n");
}
