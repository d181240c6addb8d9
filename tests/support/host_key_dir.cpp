#include "host_key_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "buildconfig.h"

std::vector<std::string> HostKeyDirectory::managed_files() {
    std::vector<std::string> files = {std::string(SSHDIR) + "/ssh_config"};
    for (const char* name : NAMES) {
        const std::string file = std::string(SSHDIR) + "/" + name;
        files.push_back(file);
        files.push_back(file + ".pub");
    }
    return files;
}

HostKeyDirectory::HostKeyDirectory() {
    std::filesystem::create_directories(SSHDIR);
    lock_ = ::open(SSHDIR "/.test-lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ::flock(lock_, LOCK_EX);
    for (const std::string& f : managed_files())
        if (std::rename(f.c_str(), (f + ".test-saved").c_str()) == 0) saved_.push_back(f);
}

HostKeyDirectory::~HostKeyDirectory() {
    for (const std::string& f : managed_files()) ::unlink(f.c_str());
    for (const std::string& f : saved_) std::rename((f + ".test-saved").c_str(), f.c_str());
    ::close(lock_);
}
