// Calls the Win32 layer does not offer yet: they fail plainly, so callers report it.
#include "platform/win32/internal.h"

namespace platform {

namespace {
bool not_implemented() {
    set_last_error(Err_call_not_implemented);
    return false;
}
} // namespace

bool image_file_read(const char *, std::string *) { return not_implemented(); }

image_volume *image_open(int, bool) {
    not_implemented();
    return nullptr;
}
bool image_close(image_volume *) { return not_implemented(); }
bool image_list(image_volume *, const image_entry *, std::vector<image_entry> *) { return not_implemented(); }
bool image_delete(image_volume *, const image_entry &) { return not_implemented(); }
bool image_zero(image_volume *, const image_entry &) { return not_implemented(); }
bool image_set_attributes(image_volume *, image_entry *, uint32_t) { return not_implemented(); }

} // namespace platform
