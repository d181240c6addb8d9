#include "hostkeys.h"

#include <fcntl.h>

#include "buildconfig.h"
#include "keyfiles.h"

HostKeyFiles open_host_key_files() {
    HostKeyFiles files;
    for (size_t i = 0; i < files.size(); ++i)
        files[i].reset(::open(system_ssh_file(host_key_names[i]).c_str(), O_RDONLY));
    return files;
}

bool any_open(const HostKeyFiles& files) {
    for (const auto& fd : files)
        if (fd.valid()) return true;
    return false;
}

HostKeys load_host_keys(HostKeyFiles& files) {
    HostKeys keys;
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i].valid()) keys[i] = key_load_private_pem(files[i].release(), KEY_UNSPEC, "", nullptr);
    return keys;
}

bool any_loaded(const HostKeys& keys) {
    for (const auto& key : keys)
        if (key) return true;
    return false;
}

const Key* find_host_key(const HostKeys& keys, const Key& wanted) {
    for (const auto& key : keys)
        if (key && key_equal_public(key.get(), &wanted)) return key.get();
    return nullptr;
}
