// Volume labels, sectin's data file and file removal on a drive mapped to an image whose
// bytes are the input: any boot record, allocation table or directory is read,
// relabelled and emptied without a crash, a hang or a read outside the image.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

std::string image_path() {
    static std::string path = "/tmp/fatimage_fuzz_" + std::to_string(platform::current_process_id()) + ".img";
    return path;
}

void remove_all(platform::image_volume *v, const platform::image_entry *dir, int depth) {
    std::vector<platform::image_entry> entries;
    if (depth > 8 || !platform::image_list(v, dir, &entries)) return;
    for (platform::image_entry &e : entries) {
        if (e.attributes & platform::Attr_directory) remove_all(v, &e, depth + 1);
        platform::image_zero(v, e);
        platform::image_set_attributes(v, &e, platform::Attr_normal);
        platform::image_delete(v, e);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool mapped = false;
    if (!mapped) {
        platform::env_set("WEXDRIVES", ("a=" + image_path()).c_str());
        std::atexit([] { std::remove(image_path().c_str()); });
        mapped = true;
    }
    FILE *f = std::fopen(image_path().c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    platform::drives_reload();

    std::string file;
    platform::image_file_read("a:BINDATA", &file);
    platform::volume_info info;
    platform::volume_information(1, &info);
    platform::volume_set_label(1, "FUZZ");
    platform::volume_information(1, &info);
    platform::volume_set_label(1, "");
    if (platform::image_volume *v = platform::image_open(1, true)) {
        remove_all(v, nullptr, 0);
        platform::image_close(v);
    }
    return 0;
}
