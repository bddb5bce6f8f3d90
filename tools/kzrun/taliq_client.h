// The runner as one of the maker's applications: a 32-bit program of the
// machine that loads the application library (KzTaliq.dll) and starts it
// with a callback, lists the connected devices through it (name, product id,
// type code, versions) and hears every arrival and removal while the jobs run.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/module/module.h"
#include "shared/kz_taliq_api.h"
#include "sim/machine.h"

class KzTaliqClient {
  public:
    KzTaliqClient() = default;
    ~KzTaliqClient() { Stop(); }
    KzTaliqClient(const KzTaliqClient&) = delete;
    KzTaliqClient& operator=(const KzTaliqClient&) = delete;

    // Starts the program, loads the library from `modulePath` and starts it;
    // false with the reason in `error`.
    bool Start(KzMachine& machine, const std::string& modulePath, std::string* error);
    // One line per entry of the library's device list.
    std::vector<std::string> Devices();
    // Waits (on the machine's clock, at most `timeoutMs`) until `count`
    // changes were heard; the changes heard so far, one line each.
    std::vector<std::string> Changes(std::size_t count, unsigned timeoutMs);
    // Stops the library and unloads it.
    void Stop();

  private:
    static void OnRecord(const TaliqClientRecord* record, int user);

    // The one client of the run, which the callback reaches.
    static inline KzTaliqClient* active_ = nullptr;
    KzProcess* process_ = nullptr;
    HMODULE module_ = nullptr;
    TaliqExitFn exit_ = nullptr;
    TaliqGetNumHardwareDevicesFn count_ = nullptr;
    TaliqGetHardwareDeviceInfoFn info_ = nullptr;
    std::mutex lock_;
    std::vector<std::string> changes_;
};
