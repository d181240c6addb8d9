#include "oracle.h"

#include <stdexcept>

#include "keyoracle.h"
#include "testutil.h"

namespace {

OracleFingerprint run_oracle(const std::string& kind, const std::string& source,
                             const std::string& label, unsigned bits) {
    const std::string script = read_data("fingerprint_oracle.py");
    RunResult r = run_python(script, {kind, source, label, std::to_string(bits)});
    if (r.status != 0) throw std::runtime_error("fingerprint oracle failed: " + r.err);
    std::string parts[4];
    size_t pos = 0;
    for (auto& part : parts) {
        size_t mark = r.out.find("\n--\n", pos);
        if (mark == std::string::npos) throw std::runtime_error("fingerprint oracle output");
        part = r.out.substr(pos, mark - pos);
        pos = mark + 4;
    }
    return {parts[0], parts[1], parts[2], parts[3]};
}

}  // namespace

OracleFingerprint oracle_fingerprint(const std::string& kind, const std::string& data,
                                     const std::string& label, unsigned bits) {
    return run_oracle(kind, hex(data), label, bits);
}

OracleFingerprint oracle_pem_fingerprint(const std::string& kind, const std::string& pem_path,
                                         const std::string& label, unsigned bits) {
    return oracle_fingerprint(kind, oracle_public_blob(pem_path, ""), label, bits);
}
