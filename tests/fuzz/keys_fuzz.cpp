// Terminal bytes into the key decoder: any input gives whole records or none, never a
// read past the decoder's buffers.
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (int utf8 = 0; utf8 < 2; ++utf8) {
        platform::key_decoder d;
        d.utf8 = utf8 != 0;
        platform::key_record k;
        for (size_t i = 0; i < size; ++i) {
            // A 0xFF byte stands for a pause long enough to end a sequence.
            if (data[i] == 0xFF)
                platform::key_decode_timeout(&d);
            else
                platform::key_decode_byte(&d, data[i]);
            while (platform::key_decode_take(&d, &k)) {
                if (k.kind == platform::Key_kind_key && k.character > 0x10FFFF) __builtin_trap();
            }
        }
        platform::key_decode_timeout(&d);
        while (platform::key_decode_take(&d, &k)) {
        }
    }
    return 0;
}
