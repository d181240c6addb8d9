#include "providerfile.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "logging.h"
#include "unique_fd.h"

namespace {

std::string fd_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The path that the open descriptor's file has now; empty when unknown.
std::string current_path(int fd) {
    char target[PATH_MAX];
    const ssize_t n = readlink(fd_name(fd).c_str(), target, sizeof target);
    return n > 0 && static_cast<size_t>(n) < sizeof target ? std::string(target, static_cast<size_t>(n)) : "";
}

// Whether the loaded library is mapped from the file `st` describes: the
// mapping that holds its dynamic section names the file's device and inode.
bool mapped_from(void* handle, const struct stat& st) {
    struct link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return false;
    const auto dynamic = reinterpret_cast<unsigned long>(map->l_ld);
    FilePtr maps(std::fopen("/proc/self/maps", "re"));
    if (!maps) return false;
    char line[PATH_MAX + 128];
    while (std::fgets(line, sizeof line, maps.get())) {
        unsigned long start = 0, end = 0, inode = 0;
        unsigned dev_major = 0, dev_minor = 0;
        if (std::sscanf(line, "%lx-%lx %*s %*s %x:%x %lu", &start, &end, &dev_major, &dev_minor, &inode) != 5)
            continue;
        if (dynamic >= start && dynamic < end)
            return makedev(dev_major, dev_minor) == st.st_dev && inode == st.st_ino;
    }
    return false;
}

// How many descriptor numbers are tried before giving up on the loader.
constexpr int LOAD_TRIES = 16;

}  // namespace

std::optional<ProviderFile> provider_file_load(const std::string& path, bool exact) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0) {
        error("dlopen %s failed: %s", path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    if (exact) {
        const std::string actual = current_path(fd.get());
        if (actual != path) {
            error("provider_file_load: %s is not the file it names (%s)", path.c_str(), actual.c_str());
            return std::nullopt;
        }
    }
    for (int tries = 0; tries < LOAD_TRIES; ++tries) {
        DlHandle handle(::dlopen(fd_name(fd.get()).c_str(), RTLD_NOW));
        if (!handle) {
            error("dlopen %s failed: %s", path.c_str(), ::dlerror());
            return std::nullopt;
        }
        if (mapped_from(handle.get(), st)) return ProviderFile{std::move(fd), std::move(handle)};
        // The loader gave a library it still keeps from an earlier load
        // through a descriptor of the same number: no code of the file was
        // run, and another number names the file afresh.
        handle.reset();
        UniqueFd other(fcntl(fd.get(), F_DUPFD_CLOEXEC, fd.get() + 1));
        if (!other) break;
        fd = std::move(other);
    }
    error("dlopen %s failed: the loader does not map the file opened", path.c_str());
    return std::nullopt;
}
