/*
 * Drives the maker's application library from inside a simulated 32-bit process of the machine.
 * Start creates the process, loads the library, resolves its entry points and starts it with
 * OnRecord as its callback. Devices queries the device list inside that process's scope, and
 * Changes waits for the lines the callback has produced. Stop shuts the library down and unloads
 * it. The static active_ links the callback to the client, and lock_ guards changes_, which
 * OnRecord appends to while Changes copies it.
 */
#include "tools/kzrun/taliq_client.h"

#include <cstdio>

#include "devmgr/device/kz_device_type.h"
#include "devmgr/device/kz_version.h"
#include "platform/io/process.h"
#include "platform/kernel/machine_wait.h"
#include "platform/win32/win32.h"

namespace {

template <typename T>
T Entry(HMODULE module, const char* name) {
    return reinterpret_cast<T>(GetProcAddress(module, name));
}

std::string VersionText(std::uint32_t packed) {
    char text[16] = {};
    KzVersion::Format(packed, text, 6);
    return text;
}

}  // namespace

bool KzTaliqClient::Start(KzMachine& machine, const std::string& modulePath, std::string* error) {
    process_ = machine.CreateProcess(u"taliqapp.exe", 32);
    KzProcessScope scope(process_);
    // The library is loaded while this process's scope is held. On the early returns below,
    // process_ stays set, so Stop (and the destructor) still runs its shutdown path.
    module_ = LoadLibraryA(modulePath.c_str());
    if (module_ == nullptr) {
        *error = "the application library did not load from " + modulePath + " (error " +
                 std::to_string(GetLastError()) + ")";
        return false;
    }
    const auto init = Entry<TaliqInitFn>(module_, "TaliqInit");
    exit_ = Entry<TaliqExitFn>(module_, "TaliqExit");
    count_ = Entry<TaliqGetNumHardwareDevicesFn>(module_, "TaliqGetNumHardwareDevices");
    info_ = Entry<TaliqGetHardwareDeviceInfoFn>(module_, "TaliqGetHardwareDeviceInfo");
    if (init == nullptr || exit_ == nullptr || count_ == nullptr || info_ == nullptr) {
        *error = "the application library lacks an export";
        return false;
    }
    // active_ is set before init, so any record delivered from init onward already finds this
    // client.
    active_ = this;
    const int rc = init(0, 0, 0, OnRecord, nullptr, 0);
    if (rc < 0) {
        *error = "the application library did not start (" + std::to_string(rc) + ")";
        return false;
    }
    return true;
}

std::vector<std::string> KzTaliqClient::Devices() {
    std::vector<std::string> lines;
    if (module_ == nullptr || count_ == nullptr) {
        return lines;
    }
    KzProcessScope scope(process_);
    // A negative count runs no iterations. An entry whose query fails is skipped instead of ending
    // the list.
    const int count = count_();
    for (int i = 0; i < count; ++i) {
        TaliqHardwareDeviceInfo info{};
        if (info_(i, &info) != 0) {
            continue;
        }
        char line[320];
        std::snprintf(
            line, sizeof line,
            "%s: product id 0x%04X, type 0x%08X, driver version %s, firmware %s, %s",
            info.displayName, info.productId, info.typeCode,
            VersionText(info.driverVersion).c_str(),
            info.firmwareVersion != 0 ? VersionText(info.firmwareVersion).c_str() : "not reported",
            info.hasController != 0 ? "connected" : "gone");
        lines.emplace_back(line);
    }
    return lines;
}

// The result is whatever had been heard when the wait ended, so after a timeout it can hold fewer
// than count lines, and it can also hold more.
std::vector<std::string> KzTaliqClient::Changes(std::size_t count, unsigned timeoutMs) {
    KzRunUntil(
        [&] {
            std::lock_guard<std::mutex> hold(lock_);
            return changes_.size() >= count;
        },
        timeoutMs);
    // The copy is taken under the same lock that OnRecord appends under.
    std::lock_guard<std::mutex> hold(lock_);
    return changes_;
}

void KzTaliqClient::Stop() {
    if (process_ == nullptr) {
        return;
    }
    KzProcessScope scope(process_);
    // exit_ is called only while the library is loaded, and the library is unloaded after it, both
    // inside the process scope.
    if (module_ != nullptr) {
        if (exit_ != nullptr) {
            exit_();
        }
        FreeLibrary(module_);
        module_ = nullptr;
    }
    // With active_ cleared, any later callback returns at once.
    active_ = nullptr;
    process_ = nullptr;
}

void KzTaliqClient::OnRecord(const TaliqClientRecord* record, int /*user*/) {
    KzTaliqClient* self = active_;
    // Only device records become lines. A nonzero value1 means the device arrived, and the low 16
    // bits of value2 are the product id; an id with no known type name prints as "unknown".
    if (self == nullptr || record->kind != TALIQ_RECORD_DEVICE) {
        return;
    }
    const auto productId = static_cast<std::uint16_t>(record->value2);
    const char* model = DeviceTypeName(DeviceTypeFromPID(productId));
    char line[160];
    std::snprintf(line, sizeof line, "%s: %s, product id 0x%04X",
                  record->value1 != 0 ? "arrived" : "left", model != nullptr ? model : "unknown",
                  productId);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->changes_.emplace_back(line);
}
