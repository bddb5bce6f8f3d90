// KzWinAsioDrv: the object an ASIO host gets from the driver's class. It turns
// each IASIO call into requests of the audio driver's ASIO property set; the
// audio itself lives in double buffers the audio driver maps into the host's
// process and flips at every half. A buffer-switch thread turns each flip into
// the host's bufferSwitch, two task threads turn the driver's notification and
// removal events into asioMessage and sampleRateDidChange. Each thread is
// handed its own driver object: nothing is found through a process-wide
// pointer, so two drivers in one process never mix.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "asio/builds/kz_asio_build_values.h"
#include "asio/com/kz_com_objects.h"
#include "asio/driver/kz_aud_tasks.h"
#include "asio/driver/kz_win_event.h"
#include "asio/interface/kz_iasio.h"
#include "asio/lower/kz_ks_asio.h"

inline constexpr std::int32_t KZ_ASIO_DRIVER_VERSION = 0x04010168;
inline constexpr char KZ_ASIO_OPEN_FAILURE[] = "ASIO Driver open Failure!";
// How long disposing waits for the buffer-switch thread.
inline constexpr DWORD KZ_ASIO_SWITCH_STOP_WAIT_MS = 1000;
// How long the buffer-switch thread waits for a flip before it looks at its stop flag.
inline constexpr DWORD KZ_ASIO_SWITCH_POLL_MS = 250;

// What the buffer-switch thread shares with its driver object, held by both:
// a thread left inside the host's callback (it did not end in time) may
// outlive the object, and then reads only this. The thread holds the lock
// while it works on the object and lets it go around the host's callback; the
// object lets the thread go (driver = null) under the lock, so once that is
// done the thread never touches the object again.
struct KzAsioSwitchLink {
    KzAsioSwitchLink();
    ~KzAsioSwitchLink();  // closes the buffer event
    KzAsioSwitchLink(const KzAsioSwitchLink&) = delete;
    KzAsioSwitchLink& operator=(const KzAsioSwitchLink&) = delete;

    std::mutex lock;
    class KzWinAsioDrv* driver = nullptr;
    std::atomic<bool> stop{false};
    HANDLE bufferEvent = nullptr;  // auto-reset, unnamed
    ASIOTime time{};               // handed to bufferSwitchTimeInfo
};

class KzWinAsioDrv final : public IASIO, public CUnknown {
  public:
    KzWinAsioDrv(const KzAsioBuildValues& build, IUnknown* outer);
    ~KzWinAsioDrv() override;

    // The class's create function: null when memory runs out.
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

    // IUnknown, forwarded to the owner.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return GetOwner()->QueryInterface(iid, object);
    }
    ULONG AddRef() override { return GetOwner()->AddRef(); }
    ULONG Release() override { return GetOwner()->Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // IASIO.
    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    std::int32_t getDriverVersion() override { return KZ_ASIO_DRIVER_VERSION; }
    void getErrorMessage(char* text) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(std::int32_t* inputs, std::int32_t* outputs) override;
    ASIOError getLatencies(std::int32_t* input, std::int32_t* output) override;
    ASIOError getBufferSize(std::int32_t* minSize, std::int32_t* maxSize,
                            std::int32_t* preferredSize, std::int32_t* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate rate) override;
    ASIOError getSampleRate(ASIOSampleRate* rate) override;
    ASIOError setSampleRate(ASIOSampleRate rate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, std::int32_t* count) override;
    ASIOError setClockSource(std::int32_t reference) override;
    ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* infos, std::int32_t count, std::int32_t bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(std::int32_t selector, void* opt) override;
    ASIOError outputReady() override { return ASE_NotPresent; }

    // The threads' work (public for the threads and the tests). One buffer
    // switch runs with the switch link's lock held (`hold`), which it lets go
    // around the host's callback.
    void OnBufferSwitch(std::unique_lock<std::mutex>& hold);
    static void OnDriverNotify(void* self);
    static void OnDeviceRemoved(void* self);

    bool IsBufferSwitchThreadRunning() const { return switchThread_ != nullptr; }
    std::uint32_t LateSwitches() const { return lateSwitches_.load(); }
    const std::string& ClientName() const { return clientName_; }
    KzKSASIO& Lower() { return lower_; }

    // The name of a channel as the host sees it (the pair form for hosts
    // whose executable's name begins with "SONAR").
    std::string ComposeChannelName(bool input, std::int32_t channel) const;
    // 16, 24 and 32 bits to the integer sample types, 0 for another size.
    static ASIOSampleType WordSizeToSampleType(std::uint32_t bits);

    // HKEY_LOCAL_MACHINE\SOFTWARE\ASIO\<driver name>\HostPrefs values.
    int ReadHostPref(const char* name, int defaultValue);
    int WriteHostPref(const char* name, int value);

  private:
    static unsigned BufferSwitchThreadProc(void* self);
    bool StartBufferSwitchThread();
    // True when the thread ended (or none ran); a thread that does not end in
    // time is reported and left to end on its own, never terminated.
    bool StopBufferSwitchThread();
    void ForgetSharedWords();
    void StoreTimeFlags(std::uint32_t flags) { pendingTimeFlags_.fetch_or(flags); }

    const KzAsioBuildValues& build_;
    KzKSASIO lower_;
    std::uint16_t switchCount_ = 0;
    // The shared words, read and written by the buffer-switch thread only
    // while buffers exist.
    std::uint8_t* currentHalf_ = nullptr;
    std::uint32_t* lateCounter_ = nullptr;
    std::uint32_t* overrunCounter_ = nullptr;
    std::atomic<double> samplePosition_{0.0};
    std::atomic<double> sampleRate_{0.0};
    std::atomic<ASIOCallbacks*> callbacks_{nullptr};
    // Rate and clock-source changes the next switch reports in its flags.
    std::atomic<std::uint32_t> pendingTimeFlags_{0};
    std::atomic<std::uint64_t> timeStamp_{0};
    std::vector<std::int32_t> activeInputs_;
    std::vector<std::int32_t> activeOutputs_;
    KzAsioStreamInfo stream_;
    std::uint32_t expectedHalf_ = 1;
    std::atomic<std::uint32_t> lateSwitches_{0};
    std::atomic<bool> running_{false};
    bool timeInfoMode_ = false;
    std::string errorText_;
    std::string clientName_;
    KzWinEvent removalEvent_;
    KzWinEvent notifyEvent_;
    KzAudTasks removalTasks_;
    KzAudTasks notifyTasks_;
    std::shared_ptr<KzAsioSwitchLink> switchLink_;
    HANDLE switchThread_ = nullptr;
    // Set when the thread did not end in time: its buffers stay mapped (they
    // are not disposed under it) until it has ended.
    bool switchThreadLeft_ = false;
};
