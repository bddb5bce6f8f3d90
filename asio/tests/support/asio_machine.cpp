/*
 * Gives ASIO tests a simulated machine. The constructor installs a resolver that maps the
 * simulated "Program Files" module paths onto real build outputs, creates the driver service's
 * Parameters key, installs and loads the audio driver package, then creates the host program and
 * enters it through a KzProcessScope. Plug and Unplug keep plugged_ in step with the bus. The
 * destructor runs in reverse: it checks the program's report, removes every device, leaves the
 * program, unloads the driver expecting a clean report, and clears the resolver last.
 */
#include "asio/tests/support/asio_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/module/module.h"
#include "platform/win32/user_report.h"
#include "shared/kz_driver_entries.h"
#include "sim/usb/sim_driver_package.h"

namespace {

constexpr char kFolder64[] = "C:\\Program Files\\Kezmar\\ASIO\\";
constexpr char kFolder32[] = "C:\\Program Files (x86)\\Kezmar\\ASIO\\";

// Each byte goes through unsigned char so bytes above 0x7F never reach tolower as negative values.
std::string MachineLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The folder of the running test executable; module paths resolve relative to it.
std::filesystem::path TestFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// The host file behind a simulated module path: 64-bit builds in the
// drivers' folder of the build, the 32-bit ones beside the tests.
std::string ResolveModule(std::u16string_view path) {
    // Characters at or above 0x80 become '?', so a path containing them never equals a build's
    // path and resolves to the empty string.
    std::string narrow;
    for (char16_t c : path) {
        narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    // Matching is case-insensitive on the whole path, e.g. "C:\PROGRAM FILES\KEZMAR\ASIO\" plus a
    // module name in any case still matches the 64-bit folder.
    const std::string lower = MachineLower(narrow);
    for (const KzAsioBuildValues& build : kKzAsioBuilds) {
        const std::string name = MachineLower(build.moduleName);
        if (lower == MachineLower(kFolder64) + name) {
            return (TestFolder() / ".." / "asio-drivers" / build.moduleName).string();
        }
        if (lower == MachineLower(kFolder32) + name) {
            return (TestFolder() / build.moduleName).string();
        }
    }
    // An empty result is returned for any path that names no build in either folder.
    return std::string();
}

}  // namespace

AsioMachine::AsioMachine(unsigned wordSize)
    : wordSize_(wordSize),
      machine_(std::make_unique<KzMachine>()),
      bus_(std::make_unique<KzSimUsbBus>()) {
    // The resolver is installed before any module can load, and it is removed only after the
    // machine is gone.
    KzModuleSetFileResolver(&ResolveModule);
    // The Parameters key is created before LoadDriver, so it already exists when the driver entry
    // runs.
    machine_->Registry().CreateKey(KzMachine::ServiceKeyPath(KZ_DRIVER_SERVICE_NAME) +
                                   u"\\Parameters");
    machine_->InstallDriverPackage(KzSimAudioDriverPackage(KZ_DRIVER_SERVICE_NAME));
    // A failed load is recorded, but construction still goes on.
    EXPECT_EQ(machine_->LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry), STATUS_SUCCESS);
    process_ = machine_->CreateProcess(
        wordSize == 32 ? u"C:\\Apps\\host32.exe" : u"C:\\Apps\\host64.exe", wordSize);
    scope_ = std::make_unique<KzProcessScope>(process_);
}

AsioMachine::~AsioMachine() {
    // The program's report is taken first, while devices, the program and the driver all still
    // exist.
    const KzWinProcessReport report = KzWinReportProcess(*process_);
    EXPECT_TRUE(report.Clean()) << report.Describe();
    while (!plugged_.empty()) {
        KzSimUnplugFromMachine(*machine_, *bus_, plugged_.front(), true);
        plugged_.erase(plugged_.begin());
    }
    // The test thread leaves the program before the driver is unloaded.
    scope_.reset();
    const KzUnloadReport unload = machine_->UnloadDriver(KZ_DRIVER_SERVICE_NAME);
    EXPECT_TRUE(unload.Clean()) << unload.Describe();
    bus_.reset();
    machine_.reset();
    KzModuleSetFileResolver(nullptr);
}

// The entry is recorded even when no device came back; StartDevice is skipped when no node was
// made.
KzSimUsbDevice* AsioMachine::Plug(std::uint16_t productId) {
    const KzSimUsbPlugged plugged =
        KzSimPlugIntoMachine(*machine_, *bus_, KZ_DRIVER_SERVICE_NAME, productId);
    EXPECT_NE(plugged.device, nullptr);
    if (plugged.node != nullptr) {
        machine_->StartDevice(plugged.node);
    }
    plugged_.push_back(plugged);
    return plugged.device;
}

// A device that is not in plugged_ is ignored.
void AsioMachine::Unplug(KzSimUsbDevice* device) {
    for (auto it = plugged_.begin(); it != plugged_.end(); ++it) {
        if (it->device == device) {
            KzSimUnplugFromMachine(*machine_, *bus_, *it, true);
            plugged_.erase(it);
            return;
        }
    }
}

KzProcess* AsioMachine::NewProcess(const std::u16string& name, unsigned wordSize) {
    return machine_->CreateProcess(name, wordSize);
}

// Only 32 selects the x86 folder; any other word size gives the 64-bit path.
std::string AsioMachine::ModulePath(const KzAsioBuildValues& build, unsigned wordSize) {
    return std::string(wordSize == 32 ? kFolder32 : kFolder64) + build.moduleName;
}

// Answers -1, with a failure recorded, when the module does not load or lacks the export. The
// module is freed after the call either way.
long AsioMachine::CallRegistration(const KzAsioBuildValues& build, unsigned wordSize,
                                   const char* exportName) {
    HMODULE module = LoadLibraryA(ModulePath(build, wordSize).c_str());
    EXPECT_NE(module, nullptr) << build.moduleName << " error " << GetLastError();
    if (module == nullptr) {
        return -1;
    }
    using Routine = HRESULT (*)();
    auto routine = reinterpret_cast<Routine>(GetProcAddress(module, exportName));
    EXPECT_NE(routine, nullptr) << exportName;
    const long result = routine != nullptr ? routine() : -1;
    FreeLibrary(module);
    return result;
}
