// Colour texts: any input parses or gives one of the grammar's messages, and a parsed
// colour survives the trip through its ANSI sequence and the layer's interpreter.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = con_init_simulated(20, 5, platform::invalid_handle);
    if (!ready) std::abort();
    std::string text(reinterpret_cast<const char *>(data), size);
    color_record r;
    std::string error;
    if (!parse_color(text, &r, &error)) {
        std::string_view e(error);
        if (e != "Conflicting color specification." &&
            !(e.starts_with("'") && e.ends_with("' isn't a recognizable color.")))
            std::abort();
        return 0;
    }
    if (r.attribute > 0xFF) std::abort();
    color_attribute normal = color_attribute(size ? data[0] : 7);
    color_attribute e = effective_attribute(r, normal);
    if (e > 0xFF) std::abort();
    for (int from : {int(normal), Attr_unknown}) {
        con_set_attribute(color_attribute(from == Attr_unknown ? 0x5A : from));
        std::string s = color_sequence(from, e);
        con_emit(s.data(), s.size());
        if (con_attribute() != e && !(from != Attr_unknown && s.empty())) std::abort();
    }
    return 0;
}
