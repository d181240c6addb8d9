#include "setuid_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

SetuidProgram::SetuidProgram(const std::string& name, bool set_user_id) {
    if (::chmod(dir_.path().c_str(), 0700) != 0) throw std::runtime_error("chmod failed");
    const std::string copy = dir_.file(name);
    std::filesystem::copy_file(program_path(name), copy);
    if (::chown(copy.c_str(), 0, 0) != 0 || ::chmod(copy.c_str(), set_user_id ? 04755 : 0755) != 0)
        throw std::runtime_error("cannot install " + copy);
    // Inherited by the children, which execute the program through it.
    fd_.reset(::open(copy.c_str(), O_RDONLY));
    if (!fd_) throw std::runtime_error("cannot open " + copy);
}

std::string SetuidProgram::exec_path() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }

RunResult SetuidProgram::run_unprivileged(const std::vector<std::string>& args, RunOptions options) const {
    std::vector<std::string> argv = {exec_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    options.uid = unprivileged_uid();
    options.gid = unprivileged_gid();
    return run_program(argv, options);
}
