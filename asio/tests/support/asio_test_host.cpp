/*
 * Plays a small ASIO host for tests. AsioListDrivers reads HKLM\SOFTWARE\ASIO as a host does.
 * AsioTestHost creates one driver by class id under COM, lays out buffer infos for every input and
 * then every output, and hands the driver static callbacks. Those callbacks carry no host pointer,
 * so they reach the host through the atomic current_. CreateBuffers sets current_, and
 * DisposeBuffers clears it only while it still names this host, so one host at a time receives
 * callbacks. Switches and rate changes are recorded under lock_ and read back as copies.
 */
#include "asio/tests/support/asio_test_host.h"

#include <cstring>

#include "platform/kernel/clock.h"
#include "platform/win32/registry.h"
#include "platform/win32/text_encoding.h"

// A null value means the callbacks have no host to report to and do nothing.
std::atomic<AsioTestHost*> AsioTestHost::current_{nullptr};

std::vector<AsioRegisteredDriver> AsioListDrivers() {
    std::vector<AsioRegisteredDriver> drivers;
    HKEY asio = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO", 0, KEY_READ, &asio) != ERROR_SUCCESS) {
        return drivers;
    }
    char name[256];
    // Enumeration stops at the first index RegEnumKeyA does not answer with success, including the
    // end of the list. A subkey that cannot be opened is skipped.
    for (DWORD index = 0; RegEnumKeyA(asio, index, name, sizeof name) == ERROR_SUCCESS; ++index) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(asio, name, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            continue;
        }
        char clsid[64] = "";
        char description[256] = "";
        // One byte stays unread so a value stored without a terminator still ends in the zeroed
        // buffer's NUL.
        DWORD size = sizeof clsid - 1;
        const bool hasClsid =
            RegQueryValueExA(key, "CLSID", nullptr, nullptr, reinterpret_cast<BYTE*>(clsid),
                             &size) == ERROR_SUCCESS;
        size = sizeof description - 1;
        // The result is ignored: a missing Description leaves the text empty.
        RegQueryValueExA(key, "Description", nullptr, nullptr, reinterpret_cast<BYTE*>(description),
                         &size);
        RegCloseKey(key);
        AsioRegisteredDriver driver{name, description, {}};
        WCHAR wide[64] = {};
        // Only keys whose CLSID value parses as a class id are listed; the others are dropped
        // without notice.
        if (hasClsid && MultiByteToWideChar(CP_ACP, 0, clsid, -1, wide, 64) > 0 &&
            SUCCEEDED(CLSIDFromString(wide, &driver.clsid))) {
            drivers.push_back(driver);
        }
    }
    RegCloseKey(asio);
    return drivers;
}

AsioTestHost::AsioTestHost(const CLSID& clsid) {
    // CoInitialize is paired with the destructor's CoUninitialize whatever it returned.
    CoInitialize(nullptr);
    void* object = nullptr;
    // The class id is also the interface id of the driver's IASIO.
    created_ = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, &object);
    // When creation fails, driver_ is null and created_ holds the failure. The destructor then
    // skips Release, but the other methods call driver_ unchecked.
    driver_ = static_cast<IASIO*>(object);
    callbacks_.bufferSwitch = &OnBufferSwitch;
    callbacks_.bufferSwitchTimeInfo = &OnBufferSwitchTimeInfo;
    callbacks_.sampleRateDidChange = &OnSampleRateDidChange;
    callbacks_.asioMessage = &OnAsioMessage;
}

AsioTestHost::~AsioTestHost() {
    if (driver_ != nullptr) {
        // infos_ is non-empty only after a CreateBuffers that succeeded and was not followed by
        // ReleaseDriver.
        if (!infos_.empty()) {
            DisposeBuffers();
        }
        driver_->Release();
    }
    CoUninitialize();
}

// One info is built per channel, inputs first. With 12 inputs and 8 outputs there are 20 infos,
// and index 12 is output 0. current_ is set before createBuffers so any callback the driver makes
// from inside that call already reaches this host.
ASIOError AsioTestHost::CreateBuffers(std::int32_t frames, bool timeInfo) {
    driver_->getChannels(&inputs_, &outputs_);
    infos_.assign(static_cast<std::size_t>(inputs_ + outputs_), ASIOBufferInfo{});
    for (std::int32_t i = 0; i < inputs_ + outputs_; ++i) {
        infos_[i].isInput = i < inputs_ ? ASIOTrue : ASIOFalse;
        infos_[i].channelNum = i < inputs_ ? i : i - inputs_;
    }
    timeInfo_ = timeInfo;
    current_ = this;
    const ASIOError result = driver_->createBuffers(
        infos_.data(), static_cast<std::int32_t>(infos_.size()), frames, &callbacks_);
    // On failure the infos are cleared, so the destructor does not dispose buffers that were never
    // made.
    if (result != ASE_OK) {
        current_ = nullptr;
        infos_.clear();
    }
    return result;
}

ASIOError AsioTestHost::DisposeBuffers() {
    const ASIOError result = driver_->disposeBuffers();
    AsioTestHost* self = this;
    // The compare-exchange leaves current_ alone if another host has taken it since.
    current_.compare_exchange_strong(self, nullptr);
    return result;
}

void AsioTestHost::ReleaseDriver() {
    if (driver_ == nullptr) {
        return;
    }
    // Buffers are disposed even if none were created. Clearing infos_ stops the destructor from
    // disposing again, and a null driver_ stops OnBufferSwitch from asking for the position.
    // current_ keeps pointing here.
    driver_->disposeBuffers();
    infos_.clear();
    driver_->Release();
    driver_ = nullptr;
}

void AsioTestHost::SetHook(Hook hook) {
    std::lock_guard<std::mutex> hold(lock_);
    hook_ = std::move(hook);
}

std::uint8_t* AsioTestHost::Buffer(bool input, std::int32_t channel, std::int32_t half) const {
    // Outputs follow the inputs, and half & 1 picks one of the two buffers. A channel out of
    // range, or negative (it wraps to a large index), gives nullptr.
    const std::size_t index = static_cast<std::size_t>(input ? channel : inputs_ + channel);
    return index < infos_.size() ? static_cast<std::uint8_t*>(infos_[index].buffers[half & 1])
                                 : nullptr;
}

// A copy is returned so the caller reads without holding lock_ while callbacks go on appending.
std::vector<AsioSwitchRecord> AsioTestHost::Switches() {
    std::lock_guard<std::mutex> hold(lock_);
    return switches_;
}

std::size_t AsioTestHost::SwitchCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return switches_.size();
}

std::vector<double> AsioTestHost::RateChanges() {
    std::lock_guard<std::mutex> hold(lock_);
    return rateChanges_;
}

// The hook runs with lock_ held, so it must not call Switches, SwitchCount, RateChanges or
// SetHook, which lock the same non-recursive mutex.
void AsioTestHost::Record(std::int32_t half, bool timeInfo, ASIOSamples position) {
    std::lock_guard<std::mutex> hold(lock_);
    switches_.push_back({KzClockNowMs(), half, timeInfo, position});
    if (hook_) {
        hook_(*this, half);
    }
}

// The position is asked from the driver, and the time stamp is discarded. The record is marked as
// a plain switch.
void AsioTestHost::OnBufferSwitch(std::int32_t half, ASIOBool /*direct*/) {
    if (AsioTestHost* host = current_.load()) {
        ASIOSamples position{};
        ASIOTimeStamp stamp{};
        if (IASIO* driver = host->driver_) {
            driver->getSamplePosition(&position, &stamp);
        }
        host->Record(half, false, position);
    }
}

ASIOTime* AsioTestHost::OnBufferSwitchTimeInfo(ASIOTime* time, std::int32_t half,
                                               ASIOBool /*direct*/) {
    // The position comes from the driver's own time info, which is handed back unchanged.
    if (AsioTestHost* host = current_.load()) {
        host->Record(half, true, time->timeInfo.samplePosition);
    }
    return time;
}

void AsioTestHost::OnSampleRateDidChange(ASIOSampleRate rate) {
    if (AsioTestHost* host = current_.load()) {
        std::lock_guard<std::mutex> hold(host->lock_);
        host->rateChanges_.push_back(rate);
    }
}

std::int32_t AsioTestHost::OnAsioMessage(std::int32_t selector, std::int32_t /*value*/,
                                         void* /*message*/, double* /*opt*/) {
    AsioTestHost* host = current_.load();
    if (host == nullptr) {
        return 0;
    }
    // Time info is claimed only when CreateBuffers asked for it, and reset requests are counted
    // and accepted. Every other selector answers 0.
    if (selector == kAsioSupportsTimeInfo) {
        return host->timeInfo_ ? 1 : 0;
    }
    if (selector == kAsioResetRequest) {
        ++host->resetRequests_;
        return 1;
    }
    return 0;
}
