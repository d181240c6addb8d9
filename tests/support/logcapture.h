// Captures what the logging module writes to standard error, so that tests
// can check the exact message lines.
#pragma once

#include <string>

class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Everything written since the last call.
    std::string take();

private:
    int pipe_[2];
    int saved_;
};
