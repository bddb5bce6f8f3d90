// Reading a velocity-curve file from the program's disk; the parsing is
// kz_velocity_curves.cpp, which the fuzz target takes alone.
#include <vector>

#include "controlpanel/midi/kz_velocity_curves.h"
#include "platform/files/files.h"

bool ReadVelocityCurveFile(const char* path, KzVelocityCurves& curves) {
    if (path == nullptr || path[0] == 0) {
        return false;
    }
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::vector<std::uint8_t> text(KZ_VELOCITY_FILE_MAX_BYTES + 1);
    DWORD read = 0;
    const bool ok =
        ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr) != FALSE;
    CloseHandle(file);
    if (!ok || read > KZ_VELOCITY_FILE_MAX_BYTES) {
        return false;
    }
    return ParseVelocityCurves(text.data(), read, curves);
}
