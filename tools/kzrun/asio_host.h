// The runner's ASIO host, as a recording application is one: it creates a
// driver by the class id the ASIO key names (the class id is also the
// interface id of its IASIO), and drives it through the interface. ASIO
// callbacks carry no context, so one host at a time has buffers; its handler
// runs on the driver's buffer-switch thread with the half the driver has
// just finished, where the job reads input halves and writes output halves.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "asio/interface/kz_iasio.h"

class KzAsioHost {
  public:
    using Handler = std::function<void(std::int32_t half)>;

    // COM on the calling thread and the driver's object.
    explicit KzAsioHost(const CLSID& clsid);
    // Disposes buffers still held, releases the driver and leaves COM.
    ~KzAsioHost();
    KzAsioHost(const KzAsioHost&) = delete;
    KzAsioHost& operator=(const KzAsioHost&) = delete;

    HRESULT Created() const { return created_; }
    IASIO* operator->() const { return driver_; }

    // Buffers for the first `inputs` inputs and `outputs` outputs, of `frames` each.
    ASIOError CreateBuffers(std::int32_t inputs, std::int32_t outputs, std::int32_t frames);
    ASIOError DisposeBuffers();
    // Set before the buffers are made; called on the switch thread.
    void SetHandler(Handler handler) { handler_ = std::move(handler); }

    void* Buffer(bool input, std::int32_t channel, std::int32_t half) const;
    std::uint64_t Switches() const { return switches_.load(); }
    int ResetRequests() const { return resetRequests_.load(); }

    // "Int16LSB", "Int24LSB", "Int32LSB", "Float32LSB", or the number.
    static std::string SampleTypeName(ASIOSampleType type);
    // Bytes of one sample of the type, 0 for a type the runner does not read.
    static std::uint32_t SampleBytes(ASIOSampleType type);

  private:
    static void OnBufferSwitch(std::int32_t half, ASIOBool direct);
    static ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* time, std::int32_t half, ASIOBool direct);
    static void OnSampleRateDidChange(ASIOSampleRate rate);
    static std::int32_t OnAsioMessage(std::int32_t selector, std::int32_t value, void* message,
                                      double* opt);

    static std::atomic<KzAsioHost*> current_;

    HRESULT created_ = E_FAIL;
    IASIO* driver_ = nullptr;
    ASIOCallbacks callbacks_{};
    std::vector<ASIOBufferInfo> infos_;
    std::int32_t inputs_ = 0;
    Handler handler_;
    std::atomic<std::uint64_t> switches_{0};
    std::atomic<int> resetRequests_{0};
};

// Samples of an ASIO buffer to floats (-1 to 1), and back.
void KzAsioToFloat(const void* buffer, ASIOSampleType type, std::size_t frames, float* out,
                   std::size_t stride);
void KzFloatToAsio(const float* in, std::size_t stride, ASIOSampleType type, std::size_t frames,
                   void* buffer);
