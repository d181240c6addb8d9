// The scanner's reading of a server's greeting on hostile bytes: lines as
// the byte reader keeps them, the version line parse, the protocol check
// and the peer flags of the version text. Lines stay within their bound,
// what is shown has no line end, and nothing is fatal.
#include <string>
#include <string_view>

#include "compatibility.h"
#include "fuzzsetup.h"
#include "greeting.h"

namespace {

void check_line(const std::string& kept) {
    std::string line = kept;
    line.pop_back();
    const Greeting g = parse_greeting(line);
    fuzz_expect(g.shown.find('\n') == std::string::npos, "the shown line has no line end");
    fuzz_expect(std::string_view(line).substr(0, g.shown.size()) == g.shown,
                "the shown line is the start of the line");
    fuzz_expect(g.version.size() < GREETING_LINE_MAX, "the version text is within the line");
    fuzz_expect(g.version.find('\n') == std::string::npos, "the version text has no line end");
    fuzz_expect(g.has_version || g.version.empty(), "no version text without the third field");
    if (g.has_version) set_peer_quirks(g.version.c_str());
    for (const ScanKeyType& type : SCAN_KEY_TYPES) (void)greeting_supports(g, type.bit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    std::string line;
    for (size_t i = 0; i < size; ++i) {
        const LineProgress p = greeting_feed(line, static_cast<char>(data[i]));
        fuzz_expect(line.size() <= GREETING_LINE_MAX, "a kept line stays within its bound");
        if (p == LineProgress::PARTIAL) continue;
        fuzz_expect(p == LineProgress::FULL || line.back() == '\n', "a complete line ends in a line feed");
        if (p == LineProgress::COMPLETE && line.compare(0, 4, "SSH-") == 0) check_line(line);
        line.clear();
    }
    return 0;
}
