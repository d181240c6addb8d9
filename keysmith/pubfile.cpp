#include "pubfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "exitstatus.h"
#include "keytext.h"
#include "unique_fd.h"

namespace {

// A new file with a unique name beside `path`; it is removed again unless
// commit() moves it over `path`.
class FileBeside {
public:
    FileBeside(const std::string& path, mode_t mode) : path_(path), temp_(path + ".XXXXXX") {
        fd_.reset(::mkstemp(temp_.data()));
        if (!fd_) return;
        exists_ = true;
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd_.get(), mode & ~mask) < 0) fd_.reset();
    }
    ~FileBeside() {
        if (exists_) ::unlink(temp_.c_str());
    }
    FileBeside(const FileBeside&) = delete;
    FileBeside& operator=(const FileBeside&) = delete;

    bool created() const { return fd_.valid(); }
    UniqueFd& fd() { return fd_; }
    bool commit() {
        fd_.reset();
        if (::rename(temp_.c_str(), path_.c_str()) < 0) return false;
        exists_ = false;
        return true;
    }

private:
    std::string path_, temp_;
    UniqueFd fd_;
    bool exists_ = false;
};

}  // namespace

void save_public_key_file(KeysmithSettings& s, const Key& key, const std::string& comment) {
    std::string path = s.identity_file + ".pub";
    if (path.size() >= IDENTITY_FILE_SIZE) path.resize(IDENTITY_FILE_SIZE - 1);
    s.identity_file = path;

    FileBeside file(path, 0644);
    if (!file.created()) {
        std::printf("Could not save your public key in %s\n", path.c_str());
        keysmith_exit(1);
    }
    FILE* out = ::fdopen(file.fd().get(), "w");
    if (!out) {
        std::printf("fdopen %s failed\n", path.c_str());
        keysmith_exit(1);
    }
    file.fd().release();  // the stream owns the descriptor now
    if (!key_write(&key, out)) {
        std::fflush(stdout);
        std::fprintf(stderr, "write key failed\n");
    }
    std::fprintf(out, " %s\n", comment.c_str());
    const bool written = std::ferror(out) == 0;
    if (std::fclose(out) != 0 || !written || !file.commit()) {
        std::printf("Could not save your public key in %s\n", path.c_str());
        keysmith_exit(1);
    }
}
