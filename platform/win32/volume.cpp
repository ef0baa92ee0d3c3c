#include "platform/common/fat.h"
#include "platform/win32/internal.h"

namespace platform {

namespace {
std::string root_of(int drive) {
    return std::string(1, char('A' + drive - 1)) + ":\\";
}
bool drive_exists(int drive) {
    if (drive >= 1 && drive <= 26 && (GetLogicalDrives() & (1u << (drive - 1)))) return true;
    set_last_error(Err_invalid_drive);
    return false;
}
} // namespace

// An image drive's volume is read from its FAT; the system's own drives answer for theirs.
bool volume_information(int drive, volume_info *info) {
    std::string image;
    if (image_drive_path(drive, &image)) return fat_volume_information(drive, info);
    if (!drive_exists(drive)) return false;
    char label[MAX_PATH + 1] = "";
    DWORD serial = 0;
    if (!GetVolumeInformationA(root_of(drive).c_str(), label, sizeof label, &serial, nullptr,
                               nullptr, nullptr, 0)) {
        set_system_error();
        return false;
    }
    info->label = label;
    info->serial = serial;
    return true;
}

bool volume_set_label(int drive, const char *label) {
    std::string image;
    if (image_drive_path(drive, &image)) return fat_volume_set_label(drive, label);
    if (!drive_exists(drive)) return false;
    if (!SetVolumeLabelA(root_of(drive).c_str(), label && *label ? label : nullptr)) {
        set_system_error();
        return false;
    }
    return true;
}

} // namespace platform
