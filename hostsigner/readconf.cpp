/*
 * Turns the text of a client configuration file into the fields of a ClientOptions.
 * load_client_config reads the lines; process_config_line takes the keyword, looks up its opcode
 * and lets parse_value pass the rest to a ConfigLine method, which checks the value and stores it.
 * Whether the current Host section applies travels from line to line in the caller's `active`
 * flag. Options written through store() keep their first value, so init_client_options must come
 * first and apply_option_defaults last. Malformed values end the program at once, while unknown
 * keywords are counted and end it after the last line.
 */
#include "readconf.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

#include <openssl/objects.h>

#include "ciphers.h"
#include "compatibility.h"
#include "kex.h"
#include "keys.h"
#include "logging.h"
#include "macs.h"
#include "patterns.h"
#include "startup.h"
#include "utilities.h"
#include "unique_fd.h"

// Set during static initialisation, so it holds the real user id before main runs; forwarding()
// compares it with 0 for privileged ports.
uid_t original_real_uid = getuid();

namespace {

// One opcode per option; aliases share one.
enum ConfigOpcode : int {
    // A new option needs a name in config_keywords and a case in parse_value; without the case its
    // keyword ends the program in the default branch.
    OP_FORWARD_AGENT, OP_FORWARD_X11, OP_FORWARD_X11_TRUSTED, OP_EXIT_ON_FORWARD_FAILURE,
    OP_XAUTH_LOCATION, OP_GATEWAY_PORTS, OP_USE_PRIVILEGED_PORT, OP_PASSWORD_AUTHENTICATION,
    OP_KBD_INTERACTIVE_AUTHENTICATION, OP_KBD_INTERACTIVE_DEVICES, OP_RSA_AUTHENTICATION,
    OP_PUBKEY_AUTHENTICATION, OP_RHOSTS_RSA_AUTHENTICATION, OP_HOSTBASED_AUTHENTICATION,
    OP_CHALLENGE_RESPONSE_AUTHENTICATION, OP_IDENTITY_FILE, OP_IDENTITIES_ONLY, OP_HOST_NAME,
    OP_HOST_KEY_ALIAS, OP_PROXY_COMMAND, OP_PORT, OP_CIPHER, OP_CIPHERS, OP_KEX_ALGORITHMS,
    OP_ECDH_PARAM, OP_MACS, OP_PROTOCOL, OP_REMOTE_FORWARD, OP_LOCAL_FORWARD, OP_USER, OP_HOST,
    OP_ESCAPE_CHAR, OP_GLOBAL_KNOWN_HOSTS_FILE, OP_GLOBAL_KNOWN_HOSTS_FILE2,
    OP_USER_KNOWN_HOSTS_FILE, OP_USER_KNOWN_HOSTS_FILE2, OP_CONNECTION_ATTEMPTS, OP_BATCH_MODE,
    OP_CHECK_HOST_IP, OP_STRICT_HOST_KEY_CHECKING, OP_COMPRESSION, OP_COMPRESSION_LEVEL,
    OP_TCP_KEEP_ALIVE, OP_NUMBER_OF_PASSWORD_PROMPTS, OP_LOG_LEVEL, OP_DYNAMIC_FORWARD,
    OP_PREFERRED_AUTHENTICATIONS, OP_HOSTKEY_ALGORITHMS, OP_BIND_ADDRESS, OP_PKCS11_PROVIDER,
    OP_CLEAR_ALL_FORWARDINGS, OP_ENABLE_SSH_KEYSIGN, OP_NO_HOST_AUTHENTICATION_FOR_LOCALHOST,
    OP_VERIFY_HOST_KEY_DNS, OP_REKEY_LIMIT, OP_CONNECT_TIMEOUT, OP_ADDRESS_FAMILY,
    OP_SERVER_ALIVE_INTERVAL, OP_SERVER_ALIVE_COUNT_MAX, OP_SEND_ENV, OP_CONTROL_PATH,
    OP_CONTROL_MASTER, OP_HASH_KNOWN_HOSTS, OP_TUNNEL, OP_TUNNEL_DEVICE, OP_LOCAL_COMMAND,
    OP_PERMIT_LOCAL_COMMAND, OP_VISUAL_HOST_KEY, OP_USE_ROAMING,
    // Shared by names that are recognised but have no effect. Both are logged, and neither counts
    // as a bad option.
    OP_DEPRECATED, OP_UNSUPPORTED
};

struct ConfigKeyword {
    const char* name;
    ConfigOpcode opcode;
};

// Names are written in lower case, but find_keyword ignores case. Aliases fill the same field, so
// "keepalive no" followed by "tcpkeepalive yes" leaves the option at 0.
const ConfigKeyword config_keywords[] = {
    {"forwardagent", OP_FORWARD_AGENT},
    {"forwardx11", OP_FORWARD_X11},
    {"forwardx11trusted", OP_FORWARD_X11_TRUSTED},
    {"exitonforwardfailure", OP_EXIT_ON_FORWARD_FAILURE},
    {"xauthlocation", OP_XAUTH_LOCATION},
    {"gatewayports", OP_GATEWAY_PORTS},
    {"useprivilegedport", OP_USE_PRIVILEGED_PORT},
    {"rhostsauthentication", OP_DEPRECATED},
    {"passwordauthentication", OP_PASSWORD_AUTHENTICATION},
    {"kbdinteractiveauthentication", OP_KBD_INTERACTIVE_AUTHENTICATION},
    {"kbdinteractivedevices", OP_KBD_INTERACTIVE_DEVICES},
    {"rsaauthentication", OP_RSA_AUTHENTICATION},
    {"pubkeyauthentication", OP_PUBKEY_AUTHENTICATION},
    {"dsaauthentication", OP_PUBKEY_AUTHENTICATION},
    {"rhostsrsaauthentication", OP_RHOSTS_RSA_AUTHENTICATION},
    {"hostbasedauthentication", OP_HOSTBASED_AUTHENTICATION},
    {"challengeresponseauthentication", OP_CHALLENGE_RESPONSE_AUTHENTICATION},
    {"skeyauthentication", OP_CHALLENGE_RESPONSE_AUTHENTICATION},
    {"tisauthentication", OP_CHALLENGE_RESPONSE_AUTHENTICATION},
    {"kerberosauthentication", OP_UNSUPPORTED},
    {"kerberostgtpassing", OP_UNSUPPORTED},
    {"afstokenpassing", OP_UNSUPPORTED},
    {"gssapiauthentication", OP_UNSUPPORTED},
    {"gssapidelegatecredentials", OP_UNSUPPORTED},
    {"fallbacktorsh", OP_DEPRECATED},
    {"usersh", OP_DEPRECATED},
    {"identityfile", OP_IDENTITY_FILE},
    {"identityfile2", OP_IDENTITY_FILE},
    {"identitiesonly", OP_IDENTITIES_ONLY},
    {"hostname", OP_HOST_NAME},
    {"hostkeyalias", OP_HOST_KEY_ALIAS},
    {"proxycommand", OP_PROXY_COMMAND},
    {"port", OP_PORT},
    {"cipher", OP_CIPHER},
    {"ciphers", OP_CIPHERS},
    {"kexalgs", OP_KEX_ALGORITHMS},
    {"ecdhparam", OP_ECDH_PARAM},
    {"macs", OP_MACS},
    {"protocol", OP_PROTOCOL},
    {"remoteforward", OP_REMOTE_FORWARD},
    {"localforward", OP_LOCAL_FORWARD},
    {"user", OP_USER},
    {"host", OP_HOST},
    {"escapechar", OP_ESCAPE_CHAR},
    {"globalknownhostsfile", OP_GLOBAL_KNOWN_HOSTS_FILE},
    {"globalknownhostsfile2", OP_GLOBAL_KNOWN_HOSTS_FILE2},
    {"userknownhostsfile", OP_USER_KNOWN_HOSTS_FILE},
    {"userknownhostsfile2", OP_USER_KNOWN_HOSTS_FILE2},
    {"connectionattempts", OP_CONNECTION_ATTEMPTS},
    {"batchmode", OP_BATCH_MODE},
    {"checkhostip", OP_CHECK_HOST_IP},
    {"stricthostkeychecking", OP_STRICT_HOST_KEY_CHECKING},
    {"compression", OP_COMPRESSION},
    {"compressionlevel", OP_COMPRESSION_LEVEL},
    {"tcpkeepalive", OP_TCP_KEEP_ALIVE},
    {"keepalive", OP_TCP_KEEP_ALIVE},
    {"numberofpasswordprompts", OP_NUMBER_OF_PASSWORD_PROMPTS},
    {"loglevel", OP_LOG_LEVEL},
    {"dynamicforward", OP_DYNAMIC_FORWARD},
    {"preferredauthentications", OP_PREFERRED_AUTHENTICATIONS},
    {"hostkeyalgorithms", OP_HOSTKEY_ALGORITHMS},
    {"bindaddress", OP_BIND_ADDRESS},
    {"smartcarddevice", OP_PKCS11_PROVIDER},
    {"pkcs11provider", OP_PKCS11_PROVIDER},
    {"clearallforwardings", OP_CLEAR_ALL_FORWARDINGS},
    {"enablesshkeysign", OP_ENABLE_SSH_KEYSIGN},
    {"nohostauthenticationforlocalhost", OP_NO_HOST_AUTHENTICATION_FOR_LOCALHOST},
    {"verifyhostkeydns", OP_VERIFY_HOST_KEY_DNS},
    {"rekeylimit", OP_REKEY_LIMIT},
    {"connecttimeout", OP_CONNECT_TIMEOUT},
    {"addressfamily", OP_ADDRESS_FAMILY},
    {"serveraliveinterval", OP_SERVER_ALIVE_INTERVAL},
    {"protocolkeepalives", OP_SERVER_ALIVE_INTERVAL},
    {"setuptimeout", OP_SERVER_ALIVE_INTERVAL},
    {"serveralivecountmax", OP_SERVER_ALIVE_COUNT_MAX},
    {"sendenv", OP_SEND_ENV},
    {"controlpath", OP_CONTROL_PATH},
    {"controlmaster", OP_CONTROL_MASTER},
    {"hashknownhosts", OP_HASH_KNOWN_HOSTS},
    {"tunnel", OP_TUNNEL},
    {"tunneldevice", OP_TUNNEL_DEVICE},
    {"localcommand", OP_LOCAL_COMMAND},
    {"permitlocalcommand", OP_PERMIT_LOCAL_COMMAND},
    {"visualhostkey", OP_VISUAL_HOST_KEY},
    {"useroaming", OP_USE_ROAMING},
    {"zeroknowledgepasswordauthentication", OP_UNSUPPORTED},
};

constexpr const char* WHITESPACE = " \t\r\n";
// Buffer size with the terminator included: one fgets call yields at most 1023 characters.
constexpr size_t CONFIG_LINE_SIZE = 1024;
constexpr size_t FORWARD_TEXT_SIZE = 256;

// The words a keyword accepts and the values they stand for.
struct Choice {
    const char* name;
    int value;
};
// The value of the first choice named `word`, or -1.
template <size_t N>
int choose(const char* word, const Choice (&choices)[N], bool ignore_case) {
    // -1 means "not found" here and "unset" in store(), so no table may use it as a value.
    for (const auto& choice : choices)
        if ((ignore_case ? strcasecmp(word, choice.name) : std::strcmp(word, choice.name)) == 0)
            return choice.value;
    return -1;
}

// Matched with case by flag(): "yes" is accepted, "Yes" is refused.
const Choice flag_values[] = {{"yes", 1}, {"true", 1}, {"no", 0}, {"false", 0}};
const Choice yes_no_ask_values[] = {{"yes", 1}, {"true", 1}, {"no", 0}, {"false", 0}, {"ask", 2}};
const Choice control_master_values[] = {{"yes", 1},  {"true", 1}, {"no", 0},     {"false", 0},
                                        {"auto", 2}, {"ask", 3},  {"autoask", 4}};
// AF_UNSPEC is 0, so an explicit "any" stays distinct from the unset -1 and blocks later values.
const Choice address_family_values[] = {{"inet", AF_INET}, {"inet6", AF_INET6}, {"any", AF_UNSPEC}};
// "yes" is another word for point-to-point; tunnel() ignores case when it searches this table.
const Choice tunnel_values[] = {{"ethernet", 2}, {"point-to-point", 1}, {"yes", 1}, {"no", 0}};

// The state of one line being parsed: where it came from, what is left of
// it, and whether its section applies.
struct ConfigLine {
    ClientOptions& options;
    const char* path;
    int linenum;
    // Points into the caller's line buffer, which is cut up in place. It is nullptr once
    // rest_of_line() has taken everything.
    char* cursor;
    // Starts as the caller's flag and changes only in host(); process_config_line copies it back
    // so that it holds for the lines that follow.
    bool active;

    // The next word, or nullptr when the line holds no further (non-empty) one.
    char* word() {
        // An empty word counts as no word, so callers need to test for nullptr alone.
        char* w = next_config_word(&cursor);
        return (w != nullptr && *w != '\0') ? w : nullptr;
    }
    char* required_word() {
        // Callers use the result unchecked, relying on fatal() not to return.
        char* w = word();
        if (w == nullptr) fatal("%.200s line %d: Missing argument.", path, linenum);
        return w;
    }

    // Numeric fields hold -1 until set, and the first value from an active section wins: after
    // "Port 2222", a later "Port 22" changes nothing. Both arguments must have the same type T,
    // which is why some callers cast the value first.
    template <typename T>
    void store(T& field, const T& value) {
        if (active && field == -1) field = value;
    }
    // The text counterpart: an empty optional means unset. The field gets its own std::string, so
    // it outlives the line buffer that the next read overwrites.
    void store(std::optional<std::string>& field, const char* value) {
        if (active && !field) field = value;
    }

    // The value parsers check the form of a value before they look at `active`, so a malformed one
    // is fatal even in a section that does not apply. The limits on list sizes and privileged
    // ports count only in active sections.
    void flag(int& field);
    void yes_no_ask(int& field);
    void number(int& field);
    void time(long& field);
    void text(std::optional<std::string>& field) { store(field, required_word()); }
    void rest_of_line(std::optional<std::string>& field);
    void identity_file();
    void protocol1_cipher();
    void name_list(std::optional<std::string>& field, int (*valid)(const char*), const char* message);
    void ecdh_param();
    void protocol();
    void log_level();
    void escape_char();
    void rekey_limit();
    void address_family();
    void control_master();
    void tunnel();
    void tunnel_device();
    void send_env();
    void forwarding(ConfigOpcode opcode);
    void host(const char* host_name);
};

void ConfigLine::flag(int& field) {
    // Uses word() rather than required_word() so that the message can name the kind of argument
    // expected.
    char* w = word();
    if (w == nullptr) fatal("%.200s line %d: Missing yes/no argument.", path, linenum);
    int value = choose(w, flag_values, false);
    if (value == -1) fatal("%.200s line %d: Bad yes/no argument.", path, linenum);
    store(field, value);
}

void ConfigLine::yes_no_ask(int& field) {
    char* w = word();
    if (w == nullptr) fatal("%.200s line %d: Missing yes/no/ask argument.", path, linenum);
    int value = choose(w, yes_no_ask_values, false);
    if (value == -1) fatal("%.200s line %d: Bad yes/no/ask argument.", path, linenum);
    store(field, value);
}

// Decimal, octal (leading 0) or hexadecimal (leading 0x); only the start of
// the word need be a number. A value beyond the field's range is refused
// rather than stored cut.
void ConfigLine::number(int& field) {
    char* w = required_word();
    // strtol would also take a sign or leading blanks. Insisting on a digit keeps negative numbers
    // out, so a stored value can't be mistaken for the unset -1.
    if (w[0] < '0' || w[0] > '9') fatal("%.200s line %d: Bad number.", path, linenum);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // taken for a new one.
    errno = 0;
    // Base 0 picks the base from the prefix: "22" gives 22, "010" gives 8 and "0x1F" gives 31.
    long value = std::strtol(w, &end, 0);
    // Where long has 64 bits, 4294967318 passes strtol but would become 22 when cut to 32 bits;
    // the INT_MAX test stops it.
    if (end == w || errno == ERANGE || value > INT_MAX)
        fatal("%.200s line %d: Bad number.", path, linenum);
    store(field, static_cast<int>(value));
}

void ConfigLine::time(long& field) {
    char* w = word();
    if (w == nullptr) fatal("%s line %d: missing time value.", path, linenum);
    long value = parse_time_interval(w);
    // -1 is the parser's failure result and also the unset marker, so it must not reach store().
    if (value == -1) fatal("%s line %d: invalid time value.", path, linenum);
    store(field, value);
}

void ConfigLine::rest_of_line(std::optional<std::string>& field) {
    // Skips blanks and equals signs in front of the value, so "ProxyCommand = nc %h %p" stores "nc
    // %h %p". Blanks inside the value stay; those at the end were trimmed by process_config_line.
    // The null test comes first because strspn needs a string.
    if (cursor != nullptr) cursor += std::strspn(cursor, " \t\r\n=");
    if (cursor == nullptr || *cursor == '\0')
        fatal("%.200s line %d: Missing argument.", path, linenum);
    store(field, cursor);
    // Marks the line as used up. The commands read this way also make parse_value return false, so
    // no check for extra words follows.
    cursor = nullptr;
}

// Files add up over all active lines instead of the first one winning, up to MAX_IDENTITY_FILES.
void ConfigLine::identity_file() {
    char* w = required_word();
    if (!active) return;
    if (options.identity_files.size() >= MAX_IDENTITY_FILES)
        fatal("%.200s line %d: Too many identity files specified (max %d).", path, linenum,
              static_cast<int>(MAX_IDENTITY_FILES));
    options.identity_files.emplace_back(w);
}

// Only names that have a protocol-1 number are protocol-1 ciphers.
void ConfigLine::protocol1_cipher() {
    char* w = required_word();
    int number = cipher_number_of(w);
    if (number < 0) fatal("%.200s line %d: Bad cipher '%s'.", path, linenum, w);
    store(options.cipher, number);
}

// `message` is a format that must take the path, the line number and the word, in that order. The
// compiler's warning about non-literal formats is turned off around the call, so a new caller has
// to match these arguments by hand. The list is stored as text once `valid` accepts it.
void ConfigLine::name_list(std::optional<std::string>& field, int (*valid)(const char*),
                           const char* message) {
    char* w = required_word();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (!valid(w)) fatal(message, path, linenum, w);
#pragma GCC diagnostic pop
    store(field, w);
}

void ConfigLine::ecdh_param() {
    char* w = required_word();
    // OBJ_txt2nid gives 0 for a name OpenSSL does not know. The number serves just for this check;
    // the word itself is stored.
    if (OBJ_txt2nid(w) <= 0) fatal("%.200s line %d: Bad ECDH param '%s'.", path, linenum, w);
    store(options.ecdh_param, w);
}

void ConfigLine::protocol() {
    char* w = required_word();
    int bits = parse_protocol_list(w);
    if (bits == 0) fatal("%.200s line %d: Bad protocol spec '%s'.", path, linenum, w);
    // Here 0, not -1, means unset, so store() can't be used. The first active line still wins, and
    // an empty set of bits was refused above.
    if (active && options.protocol == 0) options.protocol = bits;
}

void ConfigLine::log_level() {
    // The word may be nullptr here, so the message prints "<NONE>" rather than passing a null
    // pointer to %s.
    char* w = next_config_word(&cursor);
    int level = log_level_from_name(w);
    if (level == -1)
        fatal("%.200s line %d: unsupported log level '%s'", path, linenum, w ? w : "<NONE>");
    store(options.log_level, level);
}

// "^X" gives the control character X & 0x1f, a single character itself, and
// "none" no escape character at all.
void ConfigLine::escape_char() {
    char* w = required_word();
    // Read as unsigned, a byte of 0xff gives 255; as a signed char it would give -1, the unset
    // marker.
    const auto* u = reinterpret_cast<const unsigned char*>(w);
    int value;
    // "^]" gives 0x5d & 0x1f = 29. A lone "^" fails the range test on its terminator and falls to
    // the next branch, which gives 94. The tests run left to right, so u[2] is read only when u[1]
    // is not the terminator.
    if (u[0] == '^' && u[1] >= 0x40 && u[1] <= 0x7f && u[2] == '\0')
        value = u[1] & 0x1f;
    else if (u[1] == '\0')
        value = u[0];
    else if (std::strcmp(w, "none") == 0)
        value = ESCAPE_CHAR_NONE;
    else
        fatal("%.200s line %d: Bad escape character.", path, linenum);
    store(options.escape_char, value);
}

// Decimal digits with an optional K, M or G (powers of 1024), from 16 bytes
// up to 4294967295.
void ConfigLine::rekey_limit() {
    char* w = required_word();
    // strtoull accepts a minus sign and wraps the value round, so the first character must be a
    // digit.
    if (w[0] < '0' || w[0] > '9') fatal("%.200s line %d: Bad number.", path, linenum);
    char* end = nullptr;
    errno = 0;
    unsigned long long count = std::strtoull(w, &end, 10);
    // Kept at once, before later calls can change errno; a wrong suffix is still reported ahead of
    // the overflow.
    const bool overflow = errno == ERANGE;
    unsigned long long scale = 1;
    switch (*end) {
    case '\0': break;
    case 'K': case 'k': scale = 1ULL << 10; break;
    case 'M': case 'm': scale = 1ULL << 20; break;
    case 'G': case 'g': scale = 1ULL << 30; break;
    default: fatal("%.200s line %d: Invalid RekeyLimit suffix", path, linenum);
    }
    // At most one suffix letter may follow the digits: "1K" passes, "1KB" does not.
    if (*end != '\0' && end[1] != '\0')
        fatal("%.200s line %d: Invalid RekeyLimit suffix", path, linenum);
    // Dividing the limit instead of multiplying the count means the test itself can't overflow.
    // For G the quotient is 4294967295 / 1073741824 = 3, so "3G" passes and "4G" is refused.
    if (overflow || count > UINT32_MAX / scale)
        fatal("%.200s line %d: RekeyLimit too large", path, linenum);
    count *= scale;
    if (count < 16) fatal("%.200s line %d: RekeyLimit too small", path, linenum);
    // The signed 64-bit type has room for the full 32-bit range beside the unset -1.
    store(options.rekey_limit, static_cast<int64_t>(count));
}

void ConfigLine::address_family() {
    char* w = word();
    if (w == nullptr) fatal("%s line %d: missing address family.", path, linenum);
    int family = choose(w, address_family_values, true);
    if (family == -1) fatal("Unsupported AddressFamily \"%s\"", w);
    store(options.address_family, family);
}

void ConfigLine::control_master() {
    char* w = word();
    if (w == nullptr) fatal("%.200s line %d: Missing ControlMaster argument.", path, linenum);
    int mode = choose(w, control_master_values, false);
    if (mode == -1) fatal("%.200s line %d: Bad ControlMaster argument.", path, linenum);
    store(options.control_master, mode);
}

// Tunnel settings replace earlier ones whenever their section is active.
void ConfigLine::tunnel() {
    char* w = word();
    if (w == nullptr)
        fatal("%s line %d: Missing yes/point-to-point/ethernet/no argument.", path, linenum);
    int mode = choose(w, tunnel_values, true);
    if (mode == -1)
        fatal("%s line %d: Bad yes/point-to-point/ethernet/no argument: %s", path, linenum, w);
    // Written without store(): "Tunnel ethernet" followed by "Tunnel yes" in active sections ends
    // as 1, the last value.
    if (active) options.tun_open = mode;
}

void ConfigLine::tunnel_device() {
    char* w = required_word();
    // Stands for the remote side unless parse_tunnel_id writes another number.
    int remote = TUNNEL_ID_ANY;
    int local = parse_tunnel_id(w, &remote);
    if (local == TUNNEL_ID_ERROR) fatal("%.200s line %d: Bad tun device.", path, linenum);
    // Both ends are replaced together, so a later active line can't leave a local number paired
    // with an older remote one.
    if (active) {
        options.tun_local = local;
        options.tun_remote = remote;
    }
}

// Takes every word up to the end of the line and adds to the names from earlier lines. A name
// containing "=" is fatal, since a name and not an assignment is expected.
void ConfigLine::send_env() {
    while (char* w = word()) {
        if (std::strchr(w, '=') != nullptr)
            fatal("%s line %d: Invalid environment name.", path, linenum);
        // Goes on instead of returning, so the remaining names of an inactive section are checked
        // too.
        if (!active) continue;
        if (options.send_env.size() >= MAX_SEND_ENV)
            fatal("%s line %d: too many send env.", path, linenum);
        options.send_env.emplace_back(w);
    }
}

// Handles the three forwarding keywords. Local and remote ones need a listen part and a target,
// dynamic ones just the listen part.
void ConfigLine::forwarding(ConfigOpcode opcode) {
    const bool dynamic = opcode == OP_DYNAMIC_FORWARD;
    const bool remote = opcode == OP_REMOTE_FORWARD;
    char* listen = word();
    if (listen == nullptr) fatal("%.200s line %d: Missing port argument.", path, linenum);
    char text[FORWARD_TEXT_SIZE];
    int length;
    if (dynamic) {
        length = static_cast<int>(copy_bounded(text, listen, sizeof text));
    } else {
        char* target = word();
        if (target == nullptr) fatal("%.200s line %d: Missing target argument.", path, linenum);
        // Joins the two words into one specification: "8080 db:5432" becomes "8080:db:5432".
        // snprintf returns the full length even when it cuts the text, so 255 characters fit and
        // 256 are refused below.
        length = std::snprintf(text, sizeof text, "%s:%s", listen, target);
    }
    // A cut text would name another forwarding than the one written.
    Forward fwd;
    if (length >= static_cast<int>(sizeof text) || parse_forward_spec(fwd, text, dynamic, remote) == 0)
        fatal("%.200s line %d: Bad forwarding specification.", path, linenum);
    // Comes after parsing, so a bad specification is reported in any section, but nothing is kept
    // from an inactive one.
    if (!active) return;
    // A remote forwarding listens on the other machine, so the local rule on privileged ports
    // below does not apply to it.
    if (remote) {
        if (options.remote_forwards.size() >= MAX_FORWARDS_PER_DIRECTION)
            fatal("Too many remote forwards (max %d).", static_cast<int>(MAX_FORWARDS_PER_DIRECTION));
        options.remote_forwards.push_back(std::move(fwd));
        return;
    }
    // IPPORT_RESERVED is 1024: listening on 1023 needs real user id 0, while 1024 is open to
    // everyone. The test uses the recorded real id, not the effective one.
    if (fwd.listen_port < IPPORT_RESERVED && original_real_uid != 0)
        fatal("Privileged ports can only be forwarded by root.");
    if (options.local_forwards.size() >= MAX_FORWARDS_PER_DIRECTION)
        fatal("Too many local forwards (max %d).", static_cast<int>(MAX_FORWARDS_PER_DIRECTION));
    // Local and dynamic forwardings share this list and therefore its limit.
    options.local_forwards.push_back(std::move(fwd));
}

// A Host line starts a section that applies when one of its patterns
// matches the host name.
void ConfigLine::host(const char* host_name) {
    // Cleared first, so a Host line without a matching pattern switches the section off, even if
    // the one before it applied.
    active = false;
    while (char* pattern = word()) {
        if (wildcard_match(host_name, pattern)) {
            debug1("Applying options for %.100s", pattern);
            active = true;
            // One match is enough. The patterns after it stay unread, which is why parse_value
            // skips the check for extra words on Host lines.
            break;
        }
    }
}

// Linear search in table order; nullptr for an unknown name, which process_config_line reports as
// a bad option.
const ConfigKeyword* find_keyword(const char* name) {
    for (const auto& keyword : config_keywords)
        if (strcasecmp(name, keyword.name) == 0) return &keyword;
    return nullptr;
}

// Parses the value of one keyword. Returns whether the rest of the line must
// be empty.
bool parse_value(ConfigLine& line, ConfigOpcode opcode, const char* keyword, const char* host) {
    ClientOptions& o = line.options;
    switch (opcode) {
    case OP_FORWARD_AGENT: line.flag(o.forward_agent); break;
    case OP_FORWARD_X11: line.flag(o.forward_x11); break;
    case OP_FORWARD_X11_TRUSTED: line.flag(o.forward_x11_trusted); break;
    case OP_EXIT_ON_FORWARD_FAILURE: line.flag(o.exit_on_forward_failure); break;
    case OP_XAUTH_LOCATION: line.text(o.xauth_location); break;
    case OP_GATEWAY_PORTS: line.flag(o.gateway_ports); break;
    case OP_USE_PRIVILEGED_PORT: line.flag(o.use_privileged_port); break;
    case OP_PASSWORD_AUTHENTICATION: line.flag(o.password_authentication); break;
    case OP_KBD_INTERACTIVE_AUTHENTICATION: line.flag(o.kbd_interactive_authentication); break;
    case OP_KBD_INTERACTIVE_DEVICES: line.text(o.kbd_interactive_devices); break;
    case OP_RSA_AUTHENTICATION: line.flag(o.rsa_authentication); break;
    case OP_PUBKEY_AUTHENTICATION: line.flag(o.pubkey_authentication); break;
    case OP_RHOSTS_RSA_AUTHENTICATION: line.flag(o.rhosts_rsa_authentication); break;
    case OP_HOSTBASED_AUTHENTICATION: line.flag(o.hostbased_authentication); break;
    case OP_CHALLENGE_RESPONSE_AUTHENTICATION: line.flag(o.challenge_response_authentication); break;
    case OP_IDENTITY_FILE: line.identity_file(); break;
    case OP_IDENTITIES_ONLY: line.flag(o.identities_only); break;
    case OP_HOST_NAME: line.text(o.host_name); break;
    case OP_HOST_KEY_ALIAS: line.text(o.host_key_alias); break;
    case OP_PROXY_COMMAND: line.rest_of_line(o.proxy_command); return false;
    case OP_PORT: line.number(o.port); break;
    case OP_CIPHER: line.protocol1_cipher(); break;
    case OP_CIPHERS:
        // The format string must fit the argument order that name_list() uses.
        line.name_list(o.ciphers, cipher_list_valid, "%.200s line %d: Bad SSH2 cipher spec '%s'.");
        break;
    case OP_KEX_ALGORITHMS:
        line.name_list(o.kex_algorithms, kex_list_valid, "%.200s line %d: Bad SSH2 KEX spec '%s'.");
        break;
    case OP_ECDH_PARAM: line.ecdh_param(); break;
    case OP_MACS:
        line.name_list(o.macs, mac_list_valid, "%.200s line %d: Bad SSH2 Mac spec '%s'.");
        break;
    case OP_PROTOCOL: line.protocol(); break;
    case OP_REMOTE_FORWARD:
    case OP_LOCAL_FORWARD:
    case OP_DYNAMIC_FORWARD: line.forwarding(opcode); break;
    case OP_USER: line.text(o.user); break;
    // Handled even when the current section is inactive; otherwise no later section could become
    // active again.
    case OP_HOST: line.host(host); return false;
    case OP_ESCAPE_CHAR: line.escape_char(); break;
    case OP_GLOBAL_KNOWN_HOSTS_FILE: line.text(o.system_hostfile); break;
    case OP_GLOBAL_KNOWN_HOSTS_FILE2: line.text(o.system_hostfile2); break;
    case OP_USER_KNOWN_HOSTS_FILE: line.text(o.user_hostfile); break;
    case OP_USER_KNOWN_HOSTS_FILE2: line.text(o.user_hostfile2); break;
    case OP_CONNECTION_ATTEMPTS: line.number(o.connection_attempts); break;
    case OP_BATCH_MODE: line.flag(o.batch_mode); break;
    case OP_CHECK_HOST_IP: line.flag(o.check_host_ip); break;
    case OP_STRICT_HOST_KEY_CHECKING: line.yes_no_ask(o.strict_host_key_checking); break;
    case OP_COMPRESSION: line.flag(o.compression); break;
    case OP_COMPRESSION_LEVEL: line.number(o.compression_level); break;
    case OP_TCP_KEEP_ALIVE: line.flag(o.tcp_keep_alive); break;
    case OP_NUMBER_OF_PASSWORD_PROMPTS: line.number(o.number_of_password_prompts); break;
    case OP_LOG_LEVEL: line.log_level(); break;
    case OP_PREFERRED_AUTHENTICATIONS: line.text(o.preferred_authentications); break;
    case OP_HOSTKEY_ALGORITHMS:
        line.name_list(o.hostkey_algorithms, key_names_valid,
                       "%.200s line %d: Bad protocol 2 host key algorithms '%s'.");
        break;
    case OP_BIND_ADDRESS: line.text(o.bind_address); break;
    case OP_PKCS11_PROVIDER: line.text(o.pkcs11_provider); break;
    case OP_CLEAR_ALL_FORWARDINGS: line.flag(o.clear_forwardings); break;
    case OP_ENABLE_SSH_KEYSIGN: line.flag(o.enable_ssh_keysign); break;
    case OP_NO_HOST_AUTHENTICATION_FOR_LOCALHOST:
        line.flag(o.no_host_authentication_for_localhost);
        break;
    case OP_VERIFY_HOST_KEY_DNS: line.yes_no_ask(o.verify_host_key_dns); break;
    case OP_REKEY_LIMIT: line.rekey_limit(); break;
    case OP_CONNECT_TIMEOUT: line.time(o.connection_timeout); break;
    case OP_ADDRESS_FAMILY: line.address_family(); break;
    case OP_SERVER_ALIVE_INTERVAL: line.time(o.server_alive_interval); break;
    case OP_SERVER_ALIVE_COUNT_MAX: line.number(o.server_alive_count_max); break;
    case OP_SEND_ENV: line.send_env(); return false;
    case OP_CONTROL_PATH: line.text(o.control_path); break;
    case OP_CONTROL_MASTER: line.control_master(); break;
    case OP_HASH_KNOWN_HOSTS: line.flag(o.hash_known_hosts); break;
    case OP_TUNNEL: line.tunnel(); break;
    case OP_TUNNEL_DEVICE: line.tunnel_device(); break;
    case OP_LOCAL_COMMAND: line.rest_of_line(o.local_command); return false;
    case OP_PERMIT_LOCAL_COMMAND: line.flag(o.permit_local_command); break;
    case OP_VISUAL_HOST_KEY: line.flag(o.visual_host_key); break;
    case OP_USE_ROAMING: line.flag(o.use_roaming); break;
    // The value is not parsed, so whatever follows the keyword is accepted.
    case OP_DEPRECATED:
        debug1("%s line %d: Deprecated option \"%s\"", line.path, line.linenum, keyword);
        return false;
    case OP_UNSUPPORTED:
        error("%s line %d: Unsupported option \"%s\"", line.path, line.linenum, keyword);
        return false;
    default: fatal("process_config_line: Unimplemented opcode %d", static_cast<int>(opcode));
    }
    return true;
}

}  // namespace

// Puts back the default member values, dropping anything loaded before. store() depends on those
// defaults being its unset markers.
void init_client_options(ClientOptions& options) { options = ClientOptions{}; }

// Handles one line, which must be writable because trimming and word splitting change it. Returns
// 0 for a blank line, a comment or an option that was handled, and -1 for an unknown keyword.
// "Port 2222" inside an active section finds OP_PORT, and number() then stores 2222 if no port was
// set before.
int process_config_line(ClientOptions& options, const char* host, char* line, const char* path,
                        int linenum, int* active) {
    // Strip trailing white space; the first character always stays.
    size_t len = std::strlen(line);
    while (len > 1 && std::strchr(WHITESPACE, line[len - 1]) != nullptr) line[--len] = '\0';

    ConfigLine parsed{options, path, linenum, line, *active != 0};
    char* keyword = next_config_word(&parsed.cursor);
    // An empty first word is passed over once, so the keyword may be the second word.
    if (keyword != nullptr && *keyword == '\0') keyword = next_config_word(&parsed.cursor);
    // The newline test is there because trimming leaves the first character: a line of just "\n"
    // still holds it.
    if (keyword == nullptr || *keyword == '\0' || *keyword == '#' || *keyword == '\n') return 0;

    const ConfigKeyword* entry = find_keyword(keyword);
    if (entry == nullptr) {
        error("%s: line %d: Bad configuration option: %s", path, linenum, keyword);
        // Returning instead of stopping lets the caller read on, so one run reports every unknown
        // keyword it reaches.
        return -1;
    }
    const bool check_rest = parse_value(parsed, entry->opcode, keyword, host);
    *active = parsed.active ? 1 : 0;
    // "Port 22 33" stops here with "33" as the extra word, though 22 may already be stored.
    if (check_rest) {
        if (char* extra = parsed.word())
            fatal("%.200s line %d: garbage at end of line; \"%.200s\".", path, linenum, extra);
    }
    return 0;
}

// Returns 1 after reading the file and 0 if it can't be opened, in which case the options stay as
// they were.
int load_client_config(const char* path, const char* host, ClientOptions& options) {
    FilePtr file(std::fopen(path, "r"));
    if (!file) return 0;
    debug1("Reading configuration data %.200s", path);
    // Lines ahead of the first Host line apply to every host.
    int active = 1;
    int linenum = 0;
    int bad_options = 0;
    char line[CONFIG_LINE_SIZE];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        ++linenum;
        if (process_config_line(options, host, line, path, linenum, &active) != 0) ++bad_options;
    }
    // Tested after the loop so that all the bad lines have been logged with their numbers first.
    if (bad_options > 0) fatal("%s: terminating, %d bad configuration options", path, bad_options);
    return 1;
}

void apply_option_defaults(ClientOptions& options) {
    // Must run after loading: a 0 put here earlier would count as set, and store() would then
    // ignore "EnableSSHKeysign yes". An option that no active line set thus ends as disabled.
    if (options.enable_ssh_keysign == -1) options.enable_ssh_keysign = 0;
}
