#include "keyfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "keyfile_formats.h"
#include "keytext.h"
#include "keytypes.h"
#include "logging.h"
#include "unique_fd.h"
#include "utilities.h"

namespace {

// The longest path of a ".pub" companion we look at.
constexpr size_t PUB_PATH_LIMIT = 4096;

// The file a save really replaces: the target of a symbolic link, else the path.
std::string save_target(const char* path) {
    struct stat st;
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* resolved = ::realpath(path, nullptr)) {
            std::string target = resolved;
            std::free(resolved);
            return target;
        }
    }
    return path;
}

}  // namespace

int write_key_file(const char* path, const void* image, size_t len, KeyFileKind kind) {
    if (!may_follow_link_at(path)) return 0;
    const std::string target = save_target(path);
    std::string temp = target + ".XXXXXX";
    UniqueFd fd(::mkstemp(temp.data()));  // mode 0600
    if (!fd) {
        error("open %s failed: %s.", path, std::strerror(errno));
        return 0;
    }
    const bool secret = kind == KeyFileKind::PRIVATE;
    struct stat old;
    if (::stat(target.c_str(), &old) != 0) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd.get(), (secret ? 0600 : 0644) & ~mask);
    } else {
        ::fchmod(fd.get(), old.st_mode & (secret ? 07700 : 07777));
        // Only the superuser can hand the new file to the old one's owner;
        // for anyone else it stays their own.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
            ::fchown(fd.get(), old.st_uid, old.st_gid) == -1)
            debug3("write_key_file: %s keeps the owner of the writer", path);
    }
    const bool written = full_write(fd.get(), image, len) == len && ::fsync(fd.get()) == 0;
    const int saved_errno = errno;
    const bool closed = ::close(fd.release()) == 0;
    if (!written || !closed) {
        error("write to key file %s failed: %s", path, std::strerror(written ? errno : saved_errno));
        ::unlink(temp.c_str());
        return 0;
    }
    if (::rename(temp.c_str(), target.c_str()) == -1) {
        error("rename %s failed: %s.", path, std::strerror(errno));
        ::unlink(temp.c_str());
        return 0;
    }
    return 1;
}

int key_save_private(const Key* key, const char* path, std::string_view passphrase,
                     const std::string& comment) {
    const KeyTypeInfo* row = key_type_info(key->type);
    switch (row ? row->file_format : KeyFileFormat::none) {
    case KeyFileFormat::rsa1: return save_private_key_rsa(key, path, passphrase, comment);
    case KeyFileFormat::pem: return save_private_key_pem(key, path, passphrase);
    case KeyFileFormat::none: break;
    }
    error("key_save_private: cannot save key type %d", key->type);
    return 0;
}

int key_file_permissions_ok(int fd, const char* path) {
    struct stat st;
    if (::fstat(fd, &st) == -1) return 0;
    if (st.st_uid == ::getuid() && (st.st_mode & 077) != 0) {
        error("@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@");
        error("@         WARNING: UNPROTECTED PRIVATE KEY FILE!          @");
        error("@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@");
        error("Permissions 0%3.3o for '%s' are too open.", static_cast<unsigned>(st.st_mode & 0777),
              path);
        error("It is recommended that your private key files are NOT accessible by others.");
        error("This private key will be ignored.");
        return 0;
    }
    return 1;
}

KeyPtr key_load_private(const char* path, std::string_view passphrase, std::string* comment,
                        KeyLoadFailure* why) {
    UniqueFd fd(::open(path, O_RDONLY));
    if (!fd) {
        debug1("could not open key file '%s': %s", path, std::strerror(errno));
        if (why) *why = KeyLoadFailure::unreadable;
        return nullptr;
    }
    if (!key_file_permissions_ok(fd.get(), path)) {
        error("bad permissions: ignore key: %s", path);
        if (why) *why = KeyLoadFailure::unreadable;
        return nullptr;
    }
    std::string stored_comment;
    const bool rsa1 =
        key_load_public_rsa1(fd.get(), path, &stored_comment, Rsa1Probe::LOGGED) != nullptr;
    ::lseek(fd.get(), 0, SEEK_SET);
    // A protocol-1 file whose public part does not read is damaged, not of
    // another format.
    char id[sizeof KEYFILE_RSA1_ID];
    if (!rsa1 && ::pread(fd.get(), id, sizeof id, 0) == static_cast<ssize_t>(sizeof id) &&
        std::memcmp(id, KEYFILE_RSA1_ID, sizeof id) == 0) {
        if (why) *why = KeyLoadFailure::damaged;
        return nullptr;
    }
    if (rsa1) {
        KeyPtr key = key_load_private_rsa1(fd.release(), path, passphrase, nullptr, why);
        if (key && comment) *comment = stored_comment;
        return key;
    }
    KeyPtr key = key_load_private_pem(fd.release(), KEY_UNSPEC, passphrase, nullptr, why);
    if (key && comment) *comment = path;
    return key;
}

int key_load_public_text(Key* key, const char* path, std::string* comment) {
    FilePtr f(std::fopen(path, "r"));
    if (!f) return 0;
    const std::unique_ptr<char[]> area(new char[PUBLIC_KEY_LINE_SIZE]);
    char* line = area.get();
    unsigned long lineno = 0;
    while (read_keyfile_line(f.get(), path, line, PUBLIC_KEY_LINE_SIZE, &lineno) != -1) {
        if (line[0] == '#' || line[0] == '\n' || line[0] == '\0') continue;
        const char* cp = line;
        while (*cp == ' ' || *cp == '\t') ++cp;
        if (*cp == '\0') continue;
        if (key_read(key, &cp) == 1) {
            if (comment) *comment = path;
            return 1;
        }
    }
    return 0;
}

KeyPtr key_load_public(const char* path, std::string* comment) {
    if (UniqueFd fd(::open(path, O_RDONLY)); fd) {
        // Any public key file is looked at this way first: one too large for
        // a protocol-1 file is simply not one, and may well list fine below.
        if (KeyPtr key = key_load_public_rsa1(fd.get(), path, comment, Rsa1Probe::QUIET))
            return key;
    }
    KeyPtr rsa1 = key_new(KEY_RSA1);
    if (key_load_public_text(rsa1.get(), path, comment) == 1) return rsa1;

    KeyPtr key = key_new(KEY_UNSPEC);
    if (key_load_public_text(key.get(), path, comment) == 1) return key;
    const std::string pub = std::string(path) + ".pub";
    if (pub.size() < PUB_PATH_LIMIT && key_load_public_text(key.get(), pub.c_str(), comment) == 1)
        return key;
    return nullptr;
}
