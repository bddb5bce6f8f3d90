// KzLegacyCommands: the operations of the command clients. Each builds one or
// two legacy requests (shared/kz_legacy_request.h) or one engine message,
// hands it to the client's transport and reads the reply. The two clients
// differ only in the transport: KzBwKSControl sends through the tunnel
// property set, KzBwControl through the device proxy.
//
// Every reply is read only as far as the driver said it wrote: a value, a
// count or a length byte that would reach past the reply (or past the
// caller's buffer) fails the operation instead of being trusted. Results are
// the small internal ones of kz_command_results.h.
//
// The operations that only the tunnel's driver side serves (default format,
// format lock, stream and converter state, selected input, switch A, monitor
// level, device words, event-map records) are protected here;
// KzTunnelCommands makes them public for the tunnel's client.
#pragma once

#include <cstdint>

#include "devmgr/command/kz_command_results.h"
#include "shared/kz_legacy_request.h"

// The engine's variant command: value 0 runs the active variant, any other
// value silences it.
inline constexpr std::uint32_t KZ_ENGINE_RUN_VARIANT_WORD = 0x10020000u;
// Bytes of the proxy's version block the clients hand out.
inline constexpr std::uint32_t KZ_VERSION_BLOCK_BYTES = 64;
// The buffer of GetBuildText.
inline constexpr std::uint32_t KZ_BUILD_TEXT_BYTES = 64;

class KzLegacyCommands {
  public:
    virtual ~KzLegacyCommands() = default;

    // --- transport ----------------------------------------------------------------------------
    // An 8-byte request; the reply is not read.
    std::uint32_t SendCommand(const std::uint8_t* request);
    // A no-op request; *ticks gets the performance-counter ticks it took.
    std::uint32_t ProbeReady(std::uint32_t* ticks);
    bool IsReady();

    // --- streaming and settings ---------------------------------------------------------------
    std::uint32_t StartStreaming(std::uint8_t a, std::uint32_t b);
    std::uint32_t StopStreaming();
    std::uint32_t GetAudioFormat(KzAudioFormat* format);
    // 1 to 20 packets per transfer.
    std::uint32_t GetPPU(std::uint32_t* ppu);
    std::uint32_t SetPPU(std::uint32_t ppu);
    // The stream's latency in ms at the current (or the given) packet setting.
    std::uint32_t GetLatency(float* latencyMs);
    std::uint32_t GetLatencyForPPU(std::uint32_t ppu, float* latencyMs);
    // The share of the stream period the processing takes, in percent.
    std::uint32_t GetLoadPercent(float* percent);
    std::uint32_t GetStreamTiming(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c);
    std::uint32_t SelectInput(std::uint8_t input);
    std::uint32_t SetSwitchB(std::uint8_t value);
    std::uint32_t SelectHardwareMeters(std::uint8_t left, std::uint8_t right);
    std::uint32_t SendEventMapCommand(std::uint8_t sub, std::uint8_t value);

    // --- versions, texts, counters ------------------------------------------------------------
    std::uint32_t GetEngineVersion(std::uint32_t* word);
    std::uint32_t GetDriverVersion(std::uint32_t* version);
    // The driver's build-date text, NUL-terminated, in 64 bytes.
    std::uint32_t GetBuildText(char* text);
    // The 300-byte statistics block.
    std::uint32_t GetStatistics(std::uint8_t* block);
    // The proxy's version block: its build text and zeros, 64 bytes.
    std::uint32_t GetVersionBlock(std::uint8_t* block);
    std::uint32_t GetProxyVersion(std::uint32_t* version);

    // --- levels and gains (1/65536 dB) --------------------------------------------------------
    // Output pair and capture pair levels; `bits` may be null.
    std::uint32_t GetLevelsA(std::uint32_t* left, std::uint32_t* right, std::uint32_t* bits);
    std::uint32_t GetLevelsB(std::uint32_t* left, std::uint32_t* right, std::uint32_t* bits);
    // Both channels of the output pair.
    std::uint32_t SetOutputGain(float dB);
    std::uint32_t GetOutputGain(std::uint32_t channel, float* dB);
    // Channel 0 or 1 of bank C (bank D when `bankD`), A or B, C.
    std::uint32_t SetGain(std::uint32_t channel, std::uint32_t gain, std::uint32_t bankD);
    std::uint32_t SetGainAB(std::uint32_t channel, std::uint32_t gain, std::uint32_t bankB);
    std::uint32_t SetGainC(std::uint32_t channel, std::uint32_t gain);
    std::uint32_t SetBoost(std::uint8_t on, std::uint32_t bankD);
    std::uint32_t SetBoostAB(std::uint8_t on, std::uint32_t bankB);
    std::uint32_t SetBoostC(std::uint32_t on);
    std::uint32_t GetBoost(std::uint8_t* on, std::uint32_t bankD);
    std::uint32_t GetBoostC(std::uint32_t* on);
    std::uint32_t SetMute(std::uint8_t on, std::uint32_t bankD);
    std::uint32_t SetActiveC(std::uint32_t active);
    std::uint32_t GetMuteC(std::uint32_t* muted);

    // --- device memory: up to 8 bytes at a 16-bit address ------------------------------------
    // *length: the bytes asked for, then the bytes read (or written).
    std::uint32_t ReadMemory(std::uint16_t address, std::uint8_t* buffer, std::uint32_t* length);
    std::uint32_t WriteMemory(std::uint16_t address, const std::uint8_t* data,
                              std::uint32_t* length);
    // The 3-byte firmware status request: version low, version high and state
    // into `reply` (3 bytes) when all three came back.
    std::uint32_t ReadFirmwareBytes(std::uint8_t* reply);

    // --- the tone engine ----------------------------------------------------------------------
    // The engine's result word, or KZ_CLIENT_NOT_DELIVERED.
    std::uint32_t EngineWrite(std::uint32_t word, std::uint32_t value);
    // A message or message list in the form the transport reads (kz_bw_ks_control.h,
    // kz_bw_control.h).
    std::uint32_t EngineWriteBlock(const std::uint8_t* bytes, std::uint32_t length);
    std::uint32_t SetEngineRunning(std::uint8_t on);
    // The engine's converted input: the driver captures into exactly 0x40F00 bytes.
    std::uint32_t CaptureEngineInput(std::uint8_t* buffer, std::uint32_t length);

  protected:
    // One legacy request in place: *length bytes go out, the reply comes back
    // into the buffer and its length replaces *length. A reply longer than the
    // request fails.
    virtual bool Exchange(std::uint8_t* request, std::uint32_t* length) = 0;
    // One engine message or list; the engine's result word.
    virtual bool ExchangeEngine(const void* payload, std::uint32_t length,
                                std::uint32_t* result) = 0;
    // The 8-byte capture request with a reply of `length` bytes.
    virtual bool ExchangeCapture(const std::uint8_t* request, std::uint8_t* out,
                                 std::uint32_t length) = 0;
    // The proxy's version query into 68 bytes; *returned gets the bytes back.
    virtual bool ExchangeVersion(std::uint8_t* out, std::uint32_t* returned) = 0;
    // Whether single engine messages travel in the 16-byte form (else the packed 8 bytes).
    virtual bool WideEngineMessages() const = 0;

    // --- served on the tunnel only ------------------------------------------------------------
    std::uint32_t SetForceFormat(std::uint8_t on);
    std::uint32_t GetForceFormat(std::uint8_t* on);
    std::uint32_t GetStreamState(std::uint8_t* active);
    std::uint32_t GetSampleRateConverterState(std::uint8_t* active);
    std::uint32_t GetDefaultAudioFormat(KzAudioFormat* format);
    std::uint32_t SetDefaultAudioFormat(const KzAudioFormat* format);
    std::uint32_t GetSelectedInput(std::uint8_t* input);
    std::uint32_t SetSwitchA(std::uint8_t value);
    std::uint32_t GetMonitorLevel(std::uint8_t* level);
    std::uint32_t GetDeviceWordA(std::uint16_t* value);
    std::uint32_t GetDeviceWordB(std::uint16_t* value);
    // Entry `key` of the primary map (records) or of the MIDI-out map (blocks): 264 bytes.
    std::uint32_t SetRecord(std::uint32_t key, const std::uint8_t* record);
    std::uint32_t GetRecord(std::uint32_t key, std::uint8_t* record);
    std::uint32_t SetBlock(std::uint32_t code, const std::uint8_t* block);
    std::uint32_t GetBlock(std::uint32_t code, std::uint8_t* block);

  private:
    // Sends `length` bytes; the reply length to *replyLength when given.
    std::uint32_t Send(std::uint8_t* request, std::uint32_t length,
                       std::uint32_t* replyLength = nullptr);
    // {command, sub} with `value` at +4, in `length` bytes.
    std::uint32_t SendValue(std::uint8_t command, std::uint8_t sub, std::uint32_t value,
                            std::uint32_t length);
    // {command, sub} in `length` bytes; the u32 at +4 of a reply that holds it.
    std::uint32_t ReadValue(std::uint8_t command, std::uint8_t sub, std::uint32_t length,
                            std::uint32_t* value);
    std::uint32_t ReadFlag(std::uint8_t sub, std::uint8_t* on);
    std::uint32_t ReadDeviceWord(std::uint8_t sub, std::uint16_t* value);
    std::uint32_t SetChannelGain(std::uint8_t leftSub, std::uint32_t channel, std::uint32_t gain);
    // The proxy's version answer (68 bytes) when it came back with its version word.
    bool ReadVersionAnswer(std::uint8_t* answer, std::uint32_t* returned);
    std::uint32_t ReadFormat(std::uint8_t rateSub, std::uint8_t bitsSub, KzAudioFormat* format);
    std::uint32_t ReadLevels(std::uint8_t sub, std::uint32_t* left, std::uint32_t* right,
                             std::uint32_t* bits);
    std::uint32_t WriteEntry(std::uint8_t sub, std::uint32_t key, const std::uint8_t* entry);
    std::uint32_t ReadEntry(std::uint8_t sub, std::uint32_t key, std::uint8_t* entry);

    std::uint32_t probeTicks_ = 0;
};

// The command client of a transport whose driver side serves every request:
// the tunnel-only operations are public.
class KzTunnelCommands : public KzLegacyCommands {
  public:
    using KzLegacyCommands::GetBlock;
    using KzLegacyCommands::GetDefaultAudioFormat;
    using KzLegacyCommands::GetDeviceWordA;
    using KzLegacyCommands::GetDeviceWordB;
    using KzLegacyCommands::GetForceFormat;
    using KzLegacyCommands::GetMonitorLevel;
    using KzLegacyCommands::GetRecord;
    using KzLegacyCommands::GetSampleRateConverterState;
    using KzLegacyCommands::GetSelectedInput;
    using KzLegacyCommands::GetStreamState;
    using KzLegacyCommands::SetBlock;
    using KzLegacyCommands::SetDefaultAudioFormat;
    using KzLegacyCommands::SetForceFormat;
    using KzLegacyCommands::SetRecord;
    using KzLegacyCommands::SetSwitchA;
};
