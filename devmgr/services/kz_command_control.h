// KzCommandControl: the part the device controls of the audio driver share
// (KzBrenControl over the proxy, KzBrenControl2 and KzQeControl over the
// tunnel): the five command services over one command client, and what the
// control does when one of them is acquired and released.
//
// The command client is opened when the first of the command services is
// acquired (then polled for readiness, at most 20 times 50 ms apart) and
// closed when the last is released. The open lock guards the client, its
// open count, and every request: the tunnel client's filter path and buffers
// are not for two threads at once, so the capture, the load read and the
// event records take it too. While a capture runs, engine writes are refused
// without waiting for it.
//
// Operations the control's client does not carry (the proxy's lacks the
// tunnel-only requests) answer KZ_E_NOTIMPL. A class hands out only the ids
// it offers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "devmgr/command/kz_legacy_commands.h"
#include "devmgr/control/kz_device_control_base.h"
#include "devmgr/kmsg/kz_channel_services.h"
#include "devmgr/services/kz_command_services.h"
#include "shared/kz_user_results.h"

// The device memory address of the unit's serial number (4 bytes).
inline constexpr std::uint16_t KZ_SERIAL_NUMBER_ADDRESS = 0x80D0;
// How often and how far apart the first acquisition polls the client for readiness.
inline constexpr std::uint32_t KZ_READY_POLLS = 20;
inline constexpr std::uint32_t KZ_READY_POLL_INTERVAL_MS = 50;

// The serial number read through a memory service: 4 bytes at
// KZ_SERIAL_NUMBER_ADDRESS, written as "%08X" of their little-endian word into
// `text` (9 characters of room). The text stays empty when the read fails.
std::uint32_t KzReadSerialText(KzTorvelService& service, char* text);

class KzCommandControl : public KzDeviceControlBase,
                         public KzTorvelService,
                         public KzBwAudioService,
                         public KzSPService,
                         public KzStudioCatrixConfigService,
                         public KzKEvService {
  public:
    // "%08X" of the serial number, read through the control's own service 0.
    std::uint32_t GetESNString(char* text) override;

    // --- KzTorvelService ------------------------------------------------------------------------
    std::uint32_t ReadMemory(std::uint16_t address, std::uint8_t* buffer,
                             std::uint32_t* length) override;
    std::uint32_t WriteMemory(std::uint16_t address, const std::uint8_t* data,
                              std::uint32_t* length) override;
    std::uint32_t GetFirmwareStatus(std::uint8_t* status) override;
    std::uint32_t GetFirmwareVersion(std::uint16_t* version) override;
    std::uint32_t GetDeviceWordA(std::uint16_t* value) override;
    std::uint32_t GetDeviceWordB(std::uint16_t* value) override;

    // --- KzBwAudioService -----------------------------------------------------------------------
    std::uint32_t StartStreaming(std::uint8_t a, std::uint32_t b) override;
    std::uint32_t StopStreaming() override;
    std::uint32_t GetAudioFormat(KzAudioFormat* format) override;
    std::uint32_t CaptureEngineInput(std::uint8_t* buffer, std::uint32_t length) override;
    std::uint32_t GetPPU(std::uint32_t* ppu) override;
    std::uint32_t SetPPU(std::uint32_t ppu) override;
    std::uint32_t GetLatencyForPPU(std::uint32_t ppu, float* latencyMs) override;
    std::uint32_t GetLoadPercent(float* percent) override;
    std::uint32_t SetMute(std::uint8_t on, std::int32_t bankD) override;
    std::uint32_t SetGainPair(float leftDb, float rightDb, std::uint32_t bankD) override;
    std::uint32_t SetBoost(std::uint8_t on, std::int32_t bankD) override;
    std::uint32_t GetBoost(std::uint8_t* on, std::int32_t bankD) override;
    std::uint32_t SetGainPairAB(float leftDb, float rightDb, std::uint32_t bankB) override;
    std::uint32_t SetBoostAB(std::uint8_t on, std::uint32_t bankB) override;
    std::uint32_t SetDefaultAudioFormat(const KzAudioFormat* format) override;
    std::uint32_t GetDefaultAudioFormat(KzAudioFormat* format) override;
    std::uint32_t SetForceFormat(std::uint8_t on) override;
    std::uint32_t GetForceFormat(std::uint8_t* on) override;
    std::uint32_t GetStreamState(std::uint8_t* active) override;
    std::uint32_t GetSampleRateConverterState(std::uint8_t* active) override;

    // --- KzSPService ----------------------------------------------------------------------------
    KzVersion GetVersion() override;
    std::uint32_t Write(std::uint32_t word, std::uint32_t value) override;
    std::uint32_t WriteBlock(const std::uint8_t* bytes, std::uint32_t length) override;

    // --- KzStudioCatrixConfigService ------------------------------------------------------------
    std::uint32_t SelectInput(std::uint8_t input) override;
    std::uint32_t GetSelectedInput(std::uint8_t* input) override;
    std::uint32_t SetSwitchB(std::uint8_t value) override;
    std::uint32_t SetSwitchA(std::uint8_t value) override;
    std::uint32_t SelectHardwareMeters(std::uint8_t left, std::uint8_t right) override;
    std::uint32_t GetMonitorLevel(std::uint8_t* level) override;

    // --- KzKEvService ---------------------------------------------------------------------------
    std::uint32_t SetRecord(std::uint32_t key, const std::uint8_t* record) override;
    std::uint32_t GetRecord(std::uint32_t key, std::uint8_t* record) override;
    std::uint32_t SetBlock(std::uint32_t code, const std::uint8_t* block) override;
    std::uint32_t GetBlock(std::uint32_t code, std::uint8_t* block) override;

    // For checks: how many acquired services keep the client open.
    std::int32_t OpenCount();

  protected:
    // `client` is the control's command client, `tunnel` the same object when
    // it carries the tunnel-only requests (null for the proxy's). The client
    // is a member of the derived class: it is not used here before that class
    // is constructed.
    KzCommandControl(KzLegacyCommands& client, KzTunnelCommands* tunnel);

    // Puts the control's own interface for each command id the class offers
    // into the service table.
    void OfferCommandServices();
    // Makes the control's kernel-message and ASIO services (ids 1, 5, 7, 8, 9 and 11) and puts
    // them into the service table.
    void OfferChannelServices(const KzChannelPlan& plan);
    // The ids that use the command client (0, 2, 3, 4 and 6 unless a class says less).
    virtual bool UsesCommandClient(std::uint32_t id) const;
    // Opens and closes the command client for the first and after the last user.
    virtual bool OpenClient() = 0;
    virtual void CloseClient() = 0;

    std::uint32_t OnServiceAcquired(std::uint32_t id) override;
    void OnServiceReleased(std::uint32_t id) override;

  private:
    // A client operation under the open lock, its failure mapped to `failure`.
    template <typename Operation>
    std::uint32_t OnClient(std::uint32_t failure, Operation operation) {
        KzDMLock hold(openLock_);
        return operation(client_) == KZ_CLIENT_OK ? 0 : failure;
    }
    // The same for an operation only the tunnel client has: KZ_E_NOTIMPL on
    // the proxy's, KZ_E_INVALIDARG without its arguments, else
    // KZ_E_DEVICE_COMMAND for a failure.
    template <typename Operation>
    std::uint32_t OnTunnel(bool argumentsGiven, Operation operation) {
        if (tunnel_ == nullptr) {
            return KZ_E_NOTIMPL;
        }
        if (!argumentsGiven) {
            return KZ_E_INVALIDARG;
        }
        KzDMLock hold(openLock_);
        return operation(*tunnel_) == KZ_CLIENT_OK ? 0 : KZ_E_DEVICE_COMMAND;
    }
    // Channels 0 and 1 of a gain bank pair, in dB.
    using GainSetter = std::uint32_t (KzLegacyCommands::*)(std::uint32_t channel,
                                                           std::uint32_t gain, std::uint32_t bank);
    std::uint32_t SendGainPair(float leftDb, float rightDb, std::uint32_t bank, GainSetter setGain);
    // The firmware's status request: false (and the trace text) when it did
    // not answer its three bytes.
    bool ReadFirmware(std::uint8_t* reply, const char* failureTrace);

    KzLegacyCommands& client_;
    KzTunnelCommands* tunnel_;
    KzDMCriticalSection openLock_;
    std::int32_t openCount_ = 0;
    std::atomic<bool> busy_{false};  // a capture is running
    std::unique_ptr<KzChannelServices> channels_;
};
