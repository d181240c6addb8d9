#include "rewrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "logging.h"
#include "utilities.h"

FileRewrite::FileRewrite(const std::string& path)
    : path_(path), temp_(path + ".XXXXXXXXXX"), backup_(path + ".old") {
    if (temp_.size() >= PATH_MAX || backup_.size() >= PATH_MAX) fatal("known_hosts path too long");
    // The same rule as for every file written: another user's link in a
    // shared folder is not taken for the file, nor for its backup.
    if (!may_follow_link_at(path_.c_str()) || !may_follow_link_at(backup_.c_str()))
        fatal("Not rewriting %s", path_.c_str());
    ::umask(077);
    const int fd = ::mkstemp(temp_.data());
    if (fd == -1) fatal("mkstemp: %s", std::strerror(errno));
    stream_ = ::fdopen(fd, "w");
    if (stream_ == nullptr) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temp_.c_str());
        fatal("fdopen: %s", std::strerror(saved));
    }
    // A buffer the C library allocates itself has the file system's block
    // size, whatever size is asked for, so the buffer is given.
    constexpr size_t BUFFER_SIZE = 1 << 17;
    buffer_.reset(new char[BUFFER_SIZE]);
    std::setvbuf(stream_, buffer_.get(), _IOFBF, BUFFER_SIZE);
}

FileRewrite::~FileRewrite() { discard(); }

void FileRewrite::discard() {
    if (stream_ == nullptr) return;
    std::fclose(stream_);
    stream_ = nullptr;
    ::unlink(temp_.c_str());
}

int FileRewrite::commit() {
    // A write that failed (a full disk) must not replace the good file.
    const bool written = std::ferror(stream_) == 0 && std::fflush(stream_) == 0;
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (!written || closed != 0) {
        error("write \"%s\": %s", temp_.c_str(), std::strerror(errno));
        ::unlink(temp_.c_str());
        return -1;
    }
    if (::unlink(backup_.c_str()) == -1 && errno != ENOENT) {
        const int saved = errno;
        ::unlink(temp_.c_str());
        fatal("unlink %.100s: %s", backup_.c_str(), std::strerror(saved));
    }
    if (::link(path_.c_str(), backup_.c_str()) == -1) {
        const int saved = errno;
        ::unlink(temp_.c_str());
        fatal("link %.100s to %.100s: %s", path_.c_str(), backup_.c_str(), std::strerror(saved));
    }
    if (::rename(temp_.c_str(), path_.c_str()) == -1) {
        error("rename\"%s\" to \"%s\": %s", temp_.c_str(), path_.c_str(), std::strerror(errno));
        ::unlink(temp_.c_str());
        ::unlink(backup_.c_str());
        return -1;
    }
    return 0;
}
