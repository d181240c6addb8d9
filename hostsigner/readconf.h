// The client configuration reader: the keyword/value file with Host
// sections in which the first value given for an option wins. Every line is
// parsed and checked, and a malformed line ends the program; hostsigner then
// uses only EnableSSHKeysign.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "buildconfig.h"
#include "forwardspec.h"

// The system-wide client configuration.
inline std::string system_client_config() { return system_ssh_file("ssh_config"); }

constexpr size_t MAX_IDENTITY_FILES = 100;
constexpr size_t MAX_FORWARDS_PER_DIRECTION = 100;
constexpr size_t MAX_SEND_ENV = 256;

// The escape character value of "EscapeChar none".
constexpr int ESCAPE_CHAR_NONE = -2;

// The real user id the program was started by. The privileged-port rule of
// local forwardings checks it; hostsigner sets it at start.
extern uid_t original_real_uid;

// One field per option, as a fresh record has them before reading: numbers
// and flags are -1 while unset (the protocol bits 0), texts are empty
// optionals, lists are empty.
struct ClientOptions {
    int forward_agent = -1;
    int forward_x11 = -1;
    int forward_x11_trusted = -1;
    int exit_on_forward_failure = -1;
    std::optional<std::string> xauth_location;
    int gateway_ports = -1;
    int use_privileged_port = -1;
    int password_authentication = -1;
    int kbd_interactive_authentication = -1;
    std::optional<std::string> kbd_interactive_devices;
    int rsa_authentication = -1;
    int pubkey_authentication = -1;
    int rhosts_rsa_authentication = -1;
    int hostbased_authentication = -1;
    int challenge_response_authentication = -1;
    std::vector<std::string> identity_files;
    int identities_only = -1;
    std::optional<std::string> host_name;
    std::optional<std::string> host_key_alias;
    std::optional<std::string> proxy_command;
    int port = -1;
    int cipher = -1;  // protocol-1 cipher number
    std::optional<std::string> ciphers;
    std::optional<std::string> kex_algorithms;
    std::optional<std::string> ecdh_param;
    std::optional<std::string> macs;
    int protocol = 0;  // PROTOCOL_* bits, 0 while unset
    std::vector<Forward> local_forwards;
    std::vector<Forward> remote_forwards;
    std::optional<std::string> user;
    int escape_char = -1;
    std::optional<std::string> system_hostfile;
    std::optional<std::string> system_hostfile2;
    std::optional<std::string> user_hostfile;
    std::optional<std::string> user_hostfile2;
    int connection_attempts = -1;
    int batch_mode = -1;
    int check_host_ip = -1;
    int strict_host_key_checking = -1;  // 0 no, 1 yes, 2 ask
    int compression = -1;
    int compression_level = -1;
    int tcp_keep_alive = -1;
    int number_of_password_prompts = -1;
    int log_level = -1;
    std::optional<std::string> preferred_authentications;
    std::optional<std::string> hostkey_algorithms;
    std::optional<std::string> bind_address;
    std::optional<std::string> pkcs11_provider;
    int clear_forwardings = -1;
    int enable_ssh_keysign = -1;
    int no_host_authentication_for_localhost = -1;
    int verify_host_key_dns = -1;  // 0 no, 1 yes, 2 ask
    int64_t rekey_limit = -1;      // bytes
    long connection_timeout = -1;  // seconds
    int address_family = -1;       // AF_INET, AF_INET6 or AF_UNSPEC
    long server_alive_interval = -1;  // seconds
    int server_alive_count_max = -1;
    std::vector<std::string> send_env;
    std::optional<std::string> control_path;
    int control_master = -1;  // 0 no, 1 yes, 2 auto, 3 ask, 4 autoask
    int hash_known_hosts = -1;
    int tun_open = -1;  // 0 no, 1 point-to-point, 2 ethernet
    int tun_local = -1;
    int tun_remote = -1;
    std::optional<std::string> local_command;
    int permit_local_command = -1;
    int visual_host_key = -1;
    int use_roaming = -1;
};

// Sets every field unset.
void init_client_options(ClientOptions& options);
// 1 when the file was read, 0 when it could not be opened. Any bad line ends
// the program; unknown keywords are counted and end it after the last line.
int load_client_config(const char* path, const char* host, ClientOptions& options);
// 0 for an accepted or ignored line, -1 for an unknown keyword; every other
// problem is fatal. `line` is modified in place.
int process_config_line(ClientOptions& options, const char* host, char* line,
                        const char* path, int linenum, int* active);
// Fills in the default the suite relies on: EnableSSHKeysign becomes 0 (no)
// when the file did not set it. The other fields stay unset for their users
// to decide.
void apply_option_defaults(ClientOptions& options);
