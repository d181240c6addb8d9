// The client configuration reader on a hostile file. A bad line ends the
// reader through fatal(), which the recoverable scope turns into an
// exception here; nothing may crash, hang or end the process otherwise.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzzsetup.h"
#include "logging.h"
#include "readconf.h"
#include "unique_fd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    // The privileged-port rule applies to an ordinary user.
    original_real_uid = 1000;
    UniqueFd file(::memfd_create("ssh_config", 0));
    if (!file || ::write(file.get(), data, size) != static_cast<ssize_t>(size)) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(file.get());
    // Host names: the empty one hostsigner uses, and an ordinary one.
    for (const char* host : {"", "server.example"}) {
        ClientOptions options;
        init_client_options(options);
        if (run_recoverable([&] { load_client_config(path.c_str(), host, options); }))
            apply_option_defaults(options);
    }
    return 0;
}
