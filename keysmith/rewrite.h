// Replacing a file without ever exposing a partial one: the new contents go
// to a fresh file with a unique name beside it; on commit the current file
// is kept as a second hard link under "<path>.old" and the new file is
// renamed over the path, so the path always names either the old or the
// new contents. An uncommitted rewrite removes its temporary file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

class FileRewrite {
public:
    // Creates "<path>.XXXXXXXXXX" under the file mode mask 077. Failures
    // (a path too long, no temporary file) are fatal.
    explicit FileRewrite(const std::string& path);
    ~FileRewrite();
    FileRewrite(const FileRewrite&) = delete;
    FileRewrite& operator=(const FileRewrite&) = delete;

    FILE* stream() const { return stream_; }
    const std::string& backup_path() const { return backup_; }
    // Closes and removes the temporary file; the file stays as it was.
    void discard();
    // Moves the new contents into place. Returns 0, or -1 after logging
    // when the new file could not be completed or renamed; the file is then
    // unchanged and neither the temporary file nor a new backup is left.
    int commit();

private:
    std::string path_, temp_, backup_;
    // The stream's buffer, which outlives it: a file of many thousand
    // lines goes out in large writes.
    std::unique_ptr<char[]> buffer_;
    FILE* stream_ = nullptr;
};
