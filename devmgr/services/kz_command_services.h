// The interfaces of the five services that the command clients serve:
// device memory and firmware (KZ_SERVICE_TORVEL), audio streaming settings
// (KZ_SERVICE_BW_AUDIO), signal-processor access (KZ_SERVICE_SP), the
// desktop-interface configuration (KZ_SERVICE_STUDIOCATRIX_CONFIG) and the
// keyed event records (KZ_SERVICE_KEV). A client acquires one through a
// device description and casts the KzBaseService* it gets to the interface
// of the id (static_cast). Every operation answers a library result code
// (shared/kz_user_results.h) unless said otherwise.
#pragma once

#include <cstdint>

#include "devmgr/command/kz_command_results.h"
#include "devmgr/control/kz_service_ids.h"
#include "devmgr/device/kz_version.h"
#include "shared/kz_result.h"

// Device memory (up to 8 bytes at a 16-bit address) and the firmware's status.
class KzTorvelService : public KzBaseService {
  public:
    // *length: the bytes asked for (below 9), then the bytes read or written.
    virtual std::uint32_t ReadMemory(std::uint16_t address, std::uint8_t* buffer,
                                     std::uint32_t* length) = 0;
    virtual std::uint32_t WriteMemory(std::uint16_t address, const std::uint8_t* data,
                                      std::uint32_t* length) = 0;
    virtual std::uint32_t GetFirmwareStatus(std::uint8_t* status) {
        (void)status;
        return KZ_E_NOTIMPL;
    }
    virtual std::uint32_t GetFirmwareVersion(std::uint16_t* version) {
        (void)version;
        return KZ_E_NOTIMPL;
    }
    virtual std::uint32_t GetDeviceWordA(std::uint16_t* value) {
        (void)value;
        return KZ_E_NOTIMPL;
    }
    virtual std::uint32_t GetDeviceWordB(std::uint16_t* value) {
        (void)value;
        return KZ_E_NOTIMPL;
    }
};

// The stream's settings. Gains are in dB (at most 0); the bank flags choose
// bank D over C, or bank B over A.
class KzBwAudioService : public KzBaseService {
  public:
    virtual std::uint32_t StartStreaming(std::uint8_t a, std::uint32_t b) = 0;
    virtual std::uint32_t StopStreaming() = 0;
    virtual std::uint32_t GetAudioFormat(KzAudioFormat* format) = 0;
    virtual std::uint32_t CaptureEngineInput(std::uint8_t* buffer, std::uint32_t length) = 0;
    virtual std::uint32_t GetPPU(std::uint32_t* ppu) = 0;
    virtual std::uint32_t SetPPU(std::uint32_t ppu) = 0;
    virtual std::uint32_t GetLatencyForPPU(std::uint32_t ppu, float* latencyMs) = 0;
    virtual std::uint32_t GetLoadPercent(float* percent) = 0;
    virtual std::uint32_t SetMute(std::uint8_t on, std::int32_t bankD) = 0;
    virtual std::uint32_t SetGainPair(float leftDb, float rightDb, std::uint32_t bankD) = 0;
    virtual std::uint32_t SetBoost(std::uint8_t on, std::int32_t bankD) = 0;
    virtual std::uint32_t GetBoost(std::uint8_t* on, std::int32_t bankD) = 0;
    virtual std::uint32_t SetGainPairAB(float leftDb, float rightDb, std::uint32_t bankB) = 0;
    virtual std::uint32_t SetBoostAB(std::uint8_t on, std::uint32_t bankB) = 0;
    virtual std::uint32_t SetDefaultAudioFormat(const KzAudioFormat* format) = 0;
    virtual std::uint32_t GetDefaultAudioFormat(KzAudioFormat* format) = 0;
    virtual std::uint32_t SetForceFormat(std::uint8_t on) = 0;
    virtual std::uint32_t GetForceFormat(std::uint8_t* on) = 0;
    virtual std::uint32_t GetStreamState(std::uint8_t* active) = 0;
    virtual std::uint32_t GetSampleRateConverterState(std::uint8_t* active) = 0;
};

// The tone engine: its version, and engine messages. Write and WriteBlock
// answer the engine's result word (0 done), or KZ_CLIENT_NOT_DELIVERED when
// the message did not reach the engine (also while a capture runs).
class KzSPService : public KzBaseService {
  public:
    virtual KzVersion GetVersion() = 0;
    virtual std::uint32_t Write(std::uint32_t word, std::uint32_t value) = 0;
    virtual std::uint32_t WriteBlock(const std::uint8_t* bytes, std::uint32_t length) = 0;
};

// The desktop interfaces' input selection, switches, hardware meters and
// monitor level.
class KzStudioCatrixConfigService : public KzBaseService {
  public:
    virtual std::uint32_t SelectInput(std::uint8_t input) = 0;
    virtual std::uint32_t GetSelectedInput(std::uint8_t* input) = 0;
    virtual std::uint32_t SetSwitchB(std::uint8_t value) = 0;
    virtual std::uint32_t SetSwitchA(std::uint8_t value) = 0;
    virtual std::uint32_t SelectHardwareMeters(std::uint8_t left, std::uint8_t right) = 0;
    // Two bytes.
    virtual std::uint32_t GetMonitorLevel(std::uint8_t* level) = 0;
};

// The entries of the driver's controller-event maps: records of the primary
// map, blocks of the MIDI-out map, 264 bytes each (KZ_EVMAP_ENTRY_BYTES).
class KzKEvService : public KzBaseService {
  public:
    virtual std::uint32_t SetRecord(std::uint32_t key, const std::uint8_t* record) {
        (void)key;
        (void)record;
        return KZ_E_NOTIMPL;
    }
    virtual std::uint32_t GetRecord(std::uint32_t key, std::uint8_t* record) {
        (void)key;
        (void)record;
        return KZ_E_NOTIMPL;
    }
    virtual std::uint32_t SetBlock(std::uint32_t code, const std::uint8_t* block) {
        (void)code;
        (void)block;
        return KZ_E_NOTIMPL;
    }
    virtual std::uint32_t GetBlock(std::uint32_t code, std::uint8_t* block) {
        (void)code;
        (void)block;
        return KZ_E_NOTIMPL;
    }
};
