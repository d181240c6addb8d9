#include "oracle.h"

#include <stdexcept>

#include "testutil.h"

OracleFingerprint oracle_fingerprint(const std::string& kind, const std::string& data,
                                     const std::string& label, unsigned bits) {
    const std::string script = read_file(std::string(TEST_DATA_DIR) + "/fingerprint_oracle.py");
    RunResult r = run_python(script, {kind, hex(data), label, std::to_string(bits)});
    if (r.status != 0) throw std::runtime_error("fingerprint oracle failed: " + r.err);
    std::string parts[3];
    size_t pos = 0;
    for (auto& part : parts) {
        size_t mark = r.out.find("\n--\n", pos);
        if (mark == std::string::npos) throw std::runtime_error("fingerprint oracle output");
        part = r.out.substr(pos, mark - pos);
        pos = mark + 4;
    }
    return {parts[0], parts[1], parts[2]};
}
