// Folders every Windows machine has on its drive C (one user, "User").
#pragma once

#include <string_view>

inline constexpr std::u16string_view KZ_WINDOWS_FOLDER = u"C:\\Windows";
inline constexpr std::u16string_view KZ_SYSTEM_FOLDER = u"C:\\Windows\\System32";
inline constexpr std::u16string_view KZ_WINDOWS_TEMP_FOLDER = u"C:\\Windows\\Temp";
// The user's temporary folder, as GetTempPathW gives it (with its separator).
inline constexpr std::u16string_view KZ_TEMP_FOLDER = u"C:\\Users\\User\\AppData\\Local\\Temp\\";
