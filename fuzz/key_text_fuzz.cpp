// key_read on a hostile line, the way key lines are tried: as a protocol-1
// key first, then as any protocol-2 key. Bad text is refused without ending
// the program; a key that was read is written back to text that reads to an
// equal key.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    const std::string line(reinterpret_cast<const char*>(data), size);
    KeyPtr key = read_line(line.c_str());
    if (!key) return 0;
    const auto text = key_text(key.get());
    fuzz_expect(text.has_value(), "a key that was read can be written");
    KeyPtr again = read_line(text->c_str());
    fuzz_expect(again && key_equal(key.get(), again.get()) == 1, "the written text reads back");
    return 0;
}
