/*
 * Gets public keys from Python scripts, so that tests can compare the program's results with an
 * independent reading. oracle_public_blob() chains the other two: key file to text line, then line
 * to bytes.
 */
#include "keyoracle.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "testutil.h"

std::optional<std::string> oracle_public_line(const std::string& pem_path,
                                              const std::string& passphrase) {
    const std::string script = read_data("pubkey_oracle.py");
    RunResult r = run_python(script, {pem_path, passphrase});
    // Any failure of the script, whatever its cause, becomes nullopt.
    if (r.status != 0) return std::nullopt;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

std::string oracle_line_blob(const std::string& line) {
    // Decodes the second word of the line. The bytes travel as hex, since a blob may hold NULs and
    // other bytes that are not text.
    RunResult r = run_python(
        "import base64, sys\n"
        "sys.stdout.write(base64.b64decode(sys.argv[1].split()[1], validate=True).hex())\n",
        {line});
    if (r.status != 0) throw std::runtime_error("not a public key line: " + line);
    return unhex(r.out);
}

std::string oracle_public_blob(const std::string& pem_path, const std::string& passphrase) {
    auto line = oracle_public_line(pem_path, passphrase);
    EXPECT_TRUE(line) << pem_path;
    // The failed expectation does not stop the test, so the caller still gets a value, an empty
    // string.
    return line ? oracle_line_blob(*line) : "";
}
