// Starting the maker's updater. Its path comes from the registry, which any
// installer (or anyone with write access to the key) sets: it is checked
// (a whole absolute path without quotes, within MAX_PATH) and handed to
// CreateProcessW as the application name, and quoted as the command line's
// first part, so no part of it or of the arguments can name another program.
// A command line that does not fit is refused, never cut.
#include <string>

#include "applib/support/kz_utf.h"
#include "applib/taliq/kz_taliq.h"
#include "platform/win32/win32.h"

namespace {

constexpr DWORD kInstallPathBytes = 520;
// CreateProcessW's own limit on a command line, in UTF-16 units.
constexpr std::size_t kCommandLineUnits = 32767;

bool ReadInstallPath(std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kezmar\\Kezmar Trellup", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    WCHAR buffer[kInstallPathBytes / sizeof(WCHAR) + 1] = {};
    DWORD type = 0;
    DWORD size = kInstallPathBytes;
    const LSTATUS status = RegQueryValueExW(key, u"Install_Path", nullptr, &type,
                                            reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) {
        return false;
    }
    buffer[size / sizeof(WCHAR) < kInstallPathBytes / sizeof(WCHAR) ? size / sizeof(WCHAR)
                                                                    : kInstallPathBytes / 2] = 0;
    path = buffer;
    return true;
}

// A drive-letter or UNC path, no quotes, shorter than MAX_PATH.
bool IsUsablePath(const std::u16string& path) {
    if (path.empty() || path.size() >= MAX_PATH || path.find(u'"') != std::u16string::npos) {
        return false;
    }
    const bool drive = path.size() >= 3 && ((path[0] | 0x20) >= u'a' && (path[0] | 0x20) <= u'z') &&
                       path[1] == u':' && path[2] == u'\\';
    const bool unc = path.size() >= 3 && path[0] == u'\\' && path[1] == u'\\';
    return drive || unc;
}

std::u16string Utf16(const char* text) {
    std::u16string out;
    const KzUtf16Text wide = KzStringEx(text).ToUtf16();
    for (std::size_t i = 0; wide != nullptr && wide[i] != 0; ++i) {
        out.push_back(wide[i]);
    }
    return out;
}

}  // namespace

bool TaliqStartUpdater(std::uint32_t delay, const char* arguments, std::uint32_t applicationId) {
    std::u16string path;
    if (!ReadInstallPath(path) || !IsUsablePath(path)) {
        return false;
    }
    std::u16string commandLine = u"\"" + path + u"\"";
    if (arguments != nullptr) {
        commandLine += u" " + Utf16(arguments);
    }
    if (applicationId != 0) {
        commandLine += Utf16(KzStringEx().Format(" -app=%08X", applicationId).CStr());
    }
    if (delay != 0) {
        commandLine += Utf16(KzStringEx().Format(" -delay=%u", delay).CStr());
    }
    if (commandLine.size() >= kCommandLineUnits) {
        return false;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}
