#include "logcapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

StderrCapture::StderrCapture() {
    if (::pipe(pipe_) == -1) throw std::runtime_error("pipe failed");
    ::fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
    ::fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
    saved_ = ::dup(2);
    ::dup2(pipe_[1], 2);
}

StderrCapture::~StderrCapture() {
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

std::string StderrCapture::take() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipe_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}
