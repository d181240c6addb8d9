// hostsigner: signs a host-based authentication request for the user who
// started it with one of the machine's host keys. Installed set-user-id to
// the owner of the host keys, it opens their files first, then gives up
// every privilege for good, and signs only data that is exactly a request of
// that user from this machine, and only when the administrator enabled it.
#include <fcntl.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "hostkeys.h"
#include "keys.h"
#include "localname.h"
#include "logging.h"
#include "msgframe.h"
#include "programinfo.h"
#include "readconf.h"
#include "request.h"
#include "signatures.h"
#include "startup.h"
#include "utilities.h"

namespace {

constexpr int MESSAGE_VERSION = 2;

// Standard input and output must be open: otherwise the reply could land in
// whatever file the next open() returns. A closed standard error gets
// /dev/null.
void check_std_descriptors() {
    int fd = ::open("/dev/null", O_RDWR);
    if (fd < 2) program_exit(1);
    if (fd > 2) ::close(fd);
}

// The invoking user's entry, kept apart from the resolver's static storage.
struct InvokingUser {
    std::string name;
    passwd entry{};
};

void look_up_invoking_user(InvokingUser& user) {
    const passwd* pw = ::getpwuid(original_real_uid);
    if (pw == nullptr) fatal("getpwuid failed");
    user.name = pw->pw_name;
    user.entry.pw_name = user.name.data();
    user.entry.pw_uid = pw->pw_uid;
    user.entry.pw_gid = pw->pw_gid;
}

// Seeds OpenSSL's generator from the process generator as well.
void seed_crypto_random() {
    std::array<uint32_t, 256> seed;
    for (auto& word : seed) word = random_u32();
    RAND_seed(seed.data(), sizeof seed);
    secure_wipe(seed.data(), sizeof seed);
}

void write_usage(std::FILE* out, const char* program) {
    std::fprintf(out, "usage: %s\n", program);
    std::fprintf(out, "Started by an SSH client: reads a host-based authentication request on\n");
    std::fprintf(out, "standard input and writes its signature to standard output.\n");
}

}  // namespace

int main(int argc, char** argv) {
    check_std_descriptors();
    // Answered before any host key file is opened.
    answer_help_or_version(argc, argv, write_usage);
    HostKeyFiles key_files = open_host_key_files();

    original_real_uid = ::getuid();
    InvokingUser user;
    look_up_invoking_user(user);
    permanently_set_uid(&user.entry);
    // The private host keys are read into this process after the drop: keep
    // the user it now runs as from attaching to it or making it dump core.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    check_crypto_version();
    check_random_seeded();
    random_stir();

    ClientOptions options;
    init_client_options(options);
    const std::string config = system_client_config();
    load_client_config(config.c_str(), "", options);
    apply_option_defaults(options);
    if (options.enable_ssh_keysign != 1) fatal("hostsigner not enabled in %s", config.c_str());

    if (!any_open(key_files)) fatal("could not open any host key");

    OpenSSL_add_all_algorithms();
    seed_crypto_random();

    HostKeys keys = load_host_keys(key_files);
    if (!any_loaded(keys)) fatal("no hostkey found");

    WireBuffer request;
    if (ssh_msg_recv(STDIN_FILENO, request) < 0) fatal("ssh_msg_recv failed");
    int version = 0;
    if (buffer_get_char_ret(request, &version) != 0 || version != MESSAGE_VERSION) fatal("bad version");
    const uint32_t fd = buffer_get_int(request);
    if (fd == STDIN_FILENO || fd == STDOUT_FILENO) fatal("bad fd");
    const auto host = get_local_name(static_cast<int>(fd));
    if (!host) fatal("cannot get local name for fd");

    const SecureBytes data = buffer_get_string(request);
    KeyPtr wanted;
    if (valid_request(user.entry, *host, wanted, data) < 0) fatal("not a valid request");

    const Key* hostkey = find_host_key(keys, *wanted);
    if (hostkey == nullptr) fatal("no matching hostkey found");

    Bytes signature;
    if (key_sign(hostkey, &signature, data) != 0)
        fatal("key_sign failed");

    WireBuffer reply;
    buffer_put_string(reply, signature.data(), static_cast<uint32_t>(signature.size()));
    if (ssh_msg_send(STDOUT_FILENO, MESSAGE_VERSION, reply) < 0) fatal("ssh_msg_send failed");
    return 0;
}
