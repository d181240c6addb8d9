// keysmith -i on a hostile RFC 4716 file: the block reader, the Base64 body,
// and the public or private key blob inside it, through to the key written
// on standard output. Any outcome but a crash or a hang is allowed: the
// documented failures are messages with status 1 and the fatal end of a
// short bit-counted number.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzzsetup.h"
#include "keysmithop.h"
#include "rfc4716.h"
#include "unique_fd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    UniqueFd file(::memfd_create("key", 0));
    if (!file || ::write(file.get(), data, size) != static_cast<ssize_t>(size)) return 0;
    KeysmithSettings settings;
    settings.identity_file = "/proc/self/fd/" + std::to_string(file.get());
    settings.have_identity = true;
    run_keysmith_operation([&] { return import_foreign_key(settings); });
    return 0;
}
