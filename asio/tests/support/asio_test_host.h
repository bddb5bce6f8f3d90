// A small ASIO host, as a recording application is: it lists the drivers
// under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO, creates one by its class id through
// COM and drives it through IASIO. Its callbacks record every buffer switch
// (time on the simulated clock, half), every rate change and reset request,
// and run the test's hook on the driver's buffer-switch thread, where the
// test reads input halves and writes output halves.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "asio/interface/kz_iasio.h"

struct AsioRegisteredDriver {
    std::string keyName;
    std::string description;
    CLSID clsid{};
};
// The drivers the ASIO key lists, in the key's order.
std::vector<AsioRegisteredDriver> AsioListDrivers();

struct AsioSwitchRecord {
    unsigned long long ms;
    std::int32_t half;
    bool timeInfo;
    ASIOSamples position;
};

class AsioTestHost {
  public:
    using Hook = std::function<void(AsioTestHost& host, std::int32_t half)>;

    explicit AsioTestHost(const CLSID& clsid);
    ~AsioTestHost();
    AsioTestHost(const AsioTestHost&) = delete;
    AsioTestHost& operator=(const AsioTestHost&) = delete;

    HRESULT Created() const { return created_; }
    IASIO* operator->() const { return driver_; }
    IASIO* Driver() const { return driver_; }

    // Buffers for every input and output the driver reports, of `frames` each.
    ASIOError CreateBuffers(std::int32_t frames, bool timeInfo = false);
    ASIOError DisposeBuffers();
    // Disposes the buffers and lets the driver object go now (the host keeps
    // its callbacks: a switch still inside one returns into this host).
    void ReleaseDriver();
    void SetHook(Hook hook);

    std::int32_t Inputs() const { return inputs_; }
    std::int32_t Outputs() const { return outputs_; }
    std::uint8_t* Buffer(bool input, std::int32_t channel, std::int32_t half) const;

    std::vector<AsioSwitchRecord> Switches();
    std::size_t SwitchCount();
    std::vector<double> RateChanges();
    int ResetRequests() const { return resetRequests_.load(); }

  private:
    static void OnBufferSwitch(std::int32_t half, ASIOBool direct);
    static ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* time, std::int32_t half, ASIOBool direct);
    static void OnSampleRateDidChange(ASIOSampleRate rate);
    static std::int32_t OnAsioMessage(std::int32_t selector, std::int32_t value, void* message,
                                      double* opt);
    void Record(std::int32_t half, bool timeInfo, ASIOSamples position);

    // The host whose buffers exist: ASIO callbacks carry no context.
    static std::atomic<AsioTestHost*> current_;

    HRESULT created_ = E_FAIL;
    IASIO* driver_ = nullptr;
    ASIOCallbacks callbacks_{};
    std::vector<ASIOBufferInfo> infos_;
    std::int32_t inputs_ = 0;
    std::int32_t outputs_ = 0;
    bool timeInfo_ = false;
    std::mutex lock_;
    Hook hook_;
    std::vector<AsioSwitchRecord> switches_;
    std::vector<double> rateChanges_;
    std::atomic<int> resetRequests_{0};
};
