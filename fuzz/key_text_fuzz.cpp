// key_read on a hostile line, the way key lines are tried: as a protocol-1
// key first, then as any protocol-2 key. Bad text is refused without ending
// the program; a key that was read is written back to text that reads to an
// equal key. Text that key_text_scan takes, up to a line's end, is text that
// key_read takes too, leaving the cursor where the scan ends, and that
// key_write writes back as the scan does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzzsetup.h"
#include "keys.h"
#include "keytext.h"

namespace {

KeyPtr read_line(const char* text) {
    for (int type : {KEY_RSA1, KEY_UNSPEC}) {
        KeyPtr key = key_new(type);
        const char* cursor = text;
        if (key_read(key.get(), &cursor) == 1) {
            fuzz_expect(cursor > text && cursor <= text + std::strlen(text),
                        "the cursor stays in the line");
            return key;
        }
    }
    return nullptr;
}

void check_scan(const std::string& text) {
    const std::string line = text.substr(0, text.find('\n'));
    const auto scan = key_text_scan(line);
    const auto scan_on = key_text_scan(text);
    fuzz_expect(scan.has_value() == (scan_on && scan_on->end - text.data() <= static_cast<ptrdiff_t>(line.size())),
                "a line feed after the key text ends it as the line's end does");
    if (!scan) return;
    KeyPtr key = key_new(KEY_UNSPEC);
    const char* cursor = line.c_str();
    fuzz_expect(key_read(key.get(), &cursor) == 1 && cursor == scan->end, "key_read takes the scanned text");
    char* written = nullptr;
    size_t length = 0;
    FILE* out = ::open_memstream(&written, &length);
    key_write_scanned(*scan, out);
    std::fclose(out);
    fuzz_expect(key_text(key.get()) == std::string(written, length), "the scan writes what key_write writes");
    std::free(written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    const std::string line(reinterpret_cast<const char*>(data), size);
    check_scan(line);
    KeyPtr key = read_line(line.c_str());
    if (!key) return 0;
    const auto text = key_text(key.get());
    fuzz_expect(text.has_value(), "a key that was read can be written");
    KeyPtr again = read_line(text->c_str());
    fuzz_expect(again && key_equal(key.get(), again.get()) == 1, "the written text reads back");
    return 0;
}
