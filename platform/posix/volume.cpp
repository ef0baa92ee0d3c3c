#include <cstring>
#include <sys/statfs.h>

#include "platform/common/fat.h"
#include "platform/posix/internal.h"

namespace platform {

namespace {

bool directory_volume(int drive, volume_info *info) {
    std::string host;
    if (!drive_host_path(drive, &host)) return false;
    struct statfs st;
    if (statfs(host.c_str(), &st) != 0) {
        set_errno_error();
        return false;
    }
    int words[2];
    static_assert(sizeof words == sizeof st.f_fsid);
    std::memcpy(words, &st.f_fsid, sizeof words);
    info->serial = uint32_t(words[0]) ^ uint32_t(words[1]);
    info->label.clear();
    return true;
}

} // namespace

bool volume_information(int drive, volume_info *info) {
    if (fat_volume_information(drive, info)) return true;
    return last_error() == Err_not_supported && directory_volume(drive, info);
}

bool volume_set_label(int drive, const char *label) {
    if (fat_volume_set_label(drive, label)) return true;
    // c: and directory drives keep no label of their own.
    if (last_error() == Err_not_supported) set_last_error(Err_access_denied);
    return false;
}

} // namespace platform
