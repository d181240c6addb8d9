/*
 * Serialises tests that share one folder by an exclusive file lock, and empties it of their files
 * at both ends of the lock's life.
 */
#include "host_key_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "buildconfig.h"

std::string HostKeyDirectory::path() { return system_ssh_dir(); }

std::string HostKeyDirectory::file(const std::string& name) { return path() + "/" + name; }

std::vector<std::string> HostKeyDirectory::managed_files() {
    std::vector<std::string> files = {file("ssh_config")};
    for (const char* name : NAMES) {
        files.push_back(file(name));
        files.push_back(file(name) + ".pub");
    }
    return files;
}

void HostKeyDirectory::remove_managed_files() {
    // A file that does not exist is simply passed over.
    for (const std::string& f : managed_files()) ::unlink(f.c_str());
}

HostKeyDirectory::HostKeyDirectory() {
    std::filesystem::create_directories(path());
    // The lock file is not among the managed files: removing it would let another process lock a
    // new file of the same name.
    lock_ = ::open(file(".test-lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ::flock(lock_, LOCK_EX);
    // Only once the lock is held, or it would delete files of a test still running.
    remove_managed_files();
}

HostKeyDirectory::~HostKeyDirectory() {
    // Cleans up before the close that gives up the lock.
    remove_managed_files();
    ::close(lock_);
}
