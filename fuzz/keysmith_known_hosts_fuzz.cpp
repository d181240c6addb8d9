// keysmith's known-hosts operations on a hostile file: finding (-F),
// removing (-R) and hashing (-H) a host. A bad line is an error line and a
// refusal to rewrite the file, never a fatal end or a crash.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzzsetup.h"
#include "hostfile.h"
#include "keysmithop.h"

namespace {

// The folder the file lives in for the rewriting operations, removed when
// the process ends.
struct WorkFolder {
    std::string path;
    WorkFolder() {
        char tmpl[] = "/tmp/fuzz-known-hosts-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) std::abort();
        path = tmpl;
    }
    ~WorkFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string& work_folder() {
    static const WorkFolder folder;
    return folder.path;
}

void write_whole(const std::string& path, const uint8_t* data, size_t size) {
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) std::abort();
    std::fwrite(data, 1, size, out);
    std::fclose(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    const std::string path = work_folder() + "/known_hosts";
    for (int operation = 0; operation < 3; ++operation) {
        write_whole(path, data, size);
        KeysmithSettings settings;
        settings.identity_file = path;
        settings.have_identity = true;
        settings.find_host = operation == 0;
        settings.delete_host = operation == 1;
        settings.hash_hosts = operation == 2;
        const int status = run_keysmith_operation(
            [&] { return known_hosts_operation(settings, "host.example"); });
        fuzz_expect(status == 0 || status == 1, "a known-hosts file is processed or refused");
    }
    return 0;
}
