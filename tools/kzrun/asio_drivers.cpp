/*
 * Installs the package's ASIO driver modules into a simulated machine and reads back the drivers
 * the registry lists. The constructor copies no files. It records each host .dll under a machine
 * path in a process-wide table and installs ResolveInstalled as the module file resolver, so the
 * loader can map those machine paths to the host files. It then loads each module while a 64-bit
 * regsvr32 process is in scope and calls its DllRegisterServer. The destructor removes both the
 * resolver and the table, so loads through those paths resolve only while the installation object
 * lives. KzListAsioDrivers walks HKLM\SOFTWARE\ASIO, and the find and describe helpers work on its
 * result.
 */
#include "tools/kzrun/asio_drivers.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/io/process.h"
#include "platform/module/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/text_encoding.h"

namespace {

// Room for a key name, a value and a CLSID text read from the registry.
constexpr DWORD kNameRoom = 256;
constexpr DWORD kPathRoom = 360;
// The buffer for the CLSID text converted to wide characters, terminator included; a longer text
// makes MultiByteToWideChar fail, and the driver is skipped.
constexpr int kClsidChars = 64;

// The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The machine's file names of the installed modules, lower-cased, to their host files.
std::vector<std::pair<std::string, std::string>>& InstalledFiles() {
    // A function-local static shared by the constructor (fills it), ResolveInstalled (reads it,
    // possibly from the module loader) and the destructor (empties it); with duplicate entries the
    // first one wins.
    static std::vector<std::pair<std::string, std::string>> files;
    return files;
}

// Compares the path with the table without regard to case; every character at or above 0x80
// becomes '?', so only ASCII paths can match. Answers "" when no entry matches.
std::string ResolveInstalled(std::u16string_view path) {
    std::string narrow;
    for (char16_t c : path) {
        narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    const std::string lower = Lower(narrow);
    for (const auto& [machinePath, hostPath] : InstalledFiles()) {
        if (lower == machinePath) {
            return hostPath;
        }
    }
    return std::string();
}

// A REG_SZ value of an open key, "" when it cannot be read (always terminated).
std::string ReadText(HKEY key, const char* name) {
    char text[kPathRoom] = "";
    // One byte less than the buffer, so a value that fills the room still leaves a place for the
    // terminator; a longer value fails the query and gives "".
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return std::string();
    }
    // On success size counts the bytes stored, terminator included: "abc" gives 4, and text[4] is
    // set to 0. A value stored without a terminator gets one here.
    text[std::min<DWORD>(size, sizeof text - 1)] = '\0';
    return text;
}

std::string ModuleOfClass(const std::string& clsidText) {
    const std::string path = "CLSID\\" + clsidText + "\\InprocServer32";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return std::string();
    }
    // A null name reads the key's default value, which holds the module path.
    std::string module = ReadText(key, nullptr);
    RegCloseKey(key);
    return module;
}

}  // namespace

KzAsioInstallation::KzAsioInstallation(KzMachine& machine, const std::string& hostFolder) {
    std::error_code ec;
    std::vector<std::filesystem::path> modules;
    // The error_code form does not throw: a folder that cannot be opened yields no entries and
    // sets ec.
    for (const auto& entry : std::filesystem::directory_iterator(hostFolder, ec)) {
        if (entry.path().extension() == ".dll") {
            modules.push_back(entry.path());
        }
    }
    // Sorting makes the registration order, and so the error order, follow the file names.
    std::sort(modules.begin(), modules.end());
    if (ec || modules.empty()) {
        errors_.push_back("no ASIO driver modules in " + hostFolder);
        return;
    }
    // The table is filled before the resolver is set and before any load, so the first lookup
    // already finds every module.
    for (const auto& module : modules) {
        InstalledFiles().emplace_back(Lower(KZ_ASIO_INSTALL_FOLDER + module.filename().string()),
                                      module.string());
    }
    KzModuleSetFileResolver(&ResolveInstalled);
    // As regsvr32 does it: load, call the export, unload.
    KzProcessScope installer(machine.CreateProcess(u"C:\\Windows\\System32\\regsvr32.exe", 64));
    for (const auto& module : modules) {
        const std::string path = KZ_ASIO_INSTALL_FOLDER + module.filename().string();
        // The machine path is loaded, not the host path, so the module is found through the
        // resolver set above.
        HMODULE loaded = LoadLibraryA(path.c_str());
        if (loaded == nullptr) {
            errors_.push_back(path + " did not load (error " + std::to_string(GetLastError()) +
                              ")");
            continue;
        }
        using Routine = HRESULT (*)();
        auto routine = reinterpret_cast<Routine>(GetProcAddress(loaded, "DllRegisterServer"));
        // A module without the export counts as failed with E_FAIL.
        const HRESULT result = routine != nullptr ? routine() : E_FAIL;
        FreeLibrary(loaded);
        if (result == S_OK) {
            ++registered_;
        } else {
            char text[32];
            // The HRESULT is written as eight hex digits, for example 0x80004005.
            std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
            errors_.push_back(path + " did not register (" + text + ")");
        }
    }
}

KzAsioInstallation::~KzAsioInstallation() {
    // The resolver goes first, so it can no longer read the table while the table is being
    // cleared.
    KzModuleSetFileResolver(nullptr);
    InstalledFiles().clear();
}

std::vector<KzAsioDriverEntry> KzListAsioDrivers() {
    std::vector<KzAsioDriverEntry> drivers;
    HKEY asio = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO", 0, KEY_READ, &asio) != ERROR_SUCCESS) {
        return drivers;
    }
    char name[kNameRoom];
    // Enumeration ends at the first index that does not answer ERROR_SUCCESS.
    for (DWORD index = 0; RegEnumKeyA(asio, index, name, sizeof name) == ERROR_SUCCESS; ++index) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(asio, name, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            continue;
        }
        KzAsioDriverEntry driver;
        driver.keyName = name;
        driver.clsidText = ReadText(key, "CLSID");
        driver.description = ReadText(key, "Description");
        RegCloseKey(key);
        WCHAR wide[kClsidChars] = {};
        // A length of -1 converts the terminator too. A missing CLSID value, a failed conversion
        // or an unparsable class id drops the entry.
        if (driver.clsidText.empty() ||
            MultiByteToWideChar(CP_ACP, 0, driver.clsidText.c_str(), -1, wide, kClsidChars) <= 0 ||
            FAILED(CLSIDFromString(wide, &driver.clsid))) {
            continue;  // a host cannot create a driver without its class id
        }
        // This can be "" when the class has no InprocServer32 key. The entry is still listed.
        driver.modulePath = ModuleOfClass(driver.clsidText);
        drivers.push_back(driver);
    }
    RegCloseKey(asio);
    return drivers;
}

// The pointer points into the caller's vector, so it is valid only while that vector is unchanged.
// A model "X" matches a key named "asio x" or "ASIO X".
const KzAsioDriverEntry* KzFindAsioDriver(const std::vector<KzAsioDriverEntry>& drivers,
                                          const std::string& modelName) {
    const std::string wanted = Lower("ASIO " + modelName);
    for (const KzAsioDriverEntry& driver : drivers) {
        if (Lower(driver.keyName) == wanted) {
            return &driver;
        }
    }
    return nullptr;
}

std::vector<std::string> KzDescribeAsioDrivers(const std::vector<KzAsioDriverEntry>& drivers) {
    std::vector<std::string> lines;
    for (const KzAsioDriverEntry& driver : drivers) {
        lines.push_back(
            driver.keyName + ": class " + driver.clsidText + ", " +
            (driver.modulePath.empty() ? std::string("no module registered") : driver.modulePath));
    }
    return lines;
}
