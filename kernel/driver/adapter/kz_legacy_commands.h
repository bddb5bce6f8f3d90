// The legacy requests (shared/kz_legacy_request.h) as the tunnel property
// (KSPROPSETID_KzDrvIO id 0) and the filter's audio properties run them.
//
// The commands: NOP, CONFIG (kz_config_commands.cpp), BUILD_DATE,
// STATISTICS, START_STREAM, STOP_STREAM, CAPTURE, EVENT_MAP (its argument
// checks and the device controls), VERSION and the vendor passthrough (one at
// a time). An unknown command does nothing and replies 8 bytes: the tunnel
// answers STATUS_INVALID_PARAMETER (statistics 0 and 23), the proxy road
// success; an unknown sub-command STATUS_NOT_IMPLEMENTED with the reply
// length unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"
#include "shared/kz_legacy_request.h"

class KzUsbDevice;
class KzChannelGainBank;

// The streaming engine's parts that the commands reach. Members the device
// does not offer are null: gain sets then only store their value, engine
// messages answer KZ_ENGINE_NO_ENGINE and the engine capture fails.
struct KzCommandTargets {
    KzChannelGainBank* outputBank = nullptr;   // bank E
    KzChannelGainBank* captureBank = nullptr;  // bank A
    // One 16-byte engine message (list = false) or a message list.
    std::uint32_t (*sendEngineMessage)(void* context, const void* message, std::uint32_t bytes,
                                       bool list, bool packed) = nullptr;
    NTSTATUS (*captureEngineInput)(void* context, void* target, std::uint32_t bytes) = nullptr;
    void* context = nullptr;
};
KzCommandTargets KzCommandTargetsOf(KzUsbDevice* device);

// What the configuration sub-commands store for one gain bank: the gains in 1/65536 dB and the
// mute and boost flags (0/1), each for both channels of the bank.
struct KzBankCommandState {
    std::int32_t gain[2];
    std::uint32_t mute;
    std::uint32_t boost;
};

// The values the configuration sub-commands store and answer.
struct KzCommandState {
    KzBankCommandState capture;  // bank A
    KzBankCommandState inputB;   // bank B
    KzBankCommandState mixC;     // bank C
    KzBankCommandState mixD;     // bank D
    KzBankCommandState output;   // bank E
    std::uint32_t engineActive;
    std::uint32_t streamFlagA;  // 1 at start
    std::uint32_t streamFlagB;
    std::uint32_t engineSwitch;  // the last value the tone engine took
    std::uint32_t traceMark;
    std::uint32_t traceMarkSets;  // completed sets when the mark was stored
};
extern KzCommandState g_KzCommandState;
// Back to the values of a freshly initialised device.
void KzCommandStateReset();

// The two roads a legacy request takes: they differ in the event-map state
// reads (tunnel only) and in an unknown command (refused and counted on the
// tunnel, success on the proxy road).
enum class KzLegacyRoad { Tunnel, Proxy };

// Runs one legacy request in place; `length` is the room of the buffer.
// Answers the status and, in *replyLength, the reply length. Every field a
// command reads or writes is checked against `length` first; each road caps
// the reply to its own buffer.
NTSTATUS KzRunLegacyCommand(KzUsbDevice* device, std::uint8_t* request, ULONG length,
                            ULONG* replyLength, KzLegacyRoad road = KzLegacyRoad::Tunnel);

// One KZ_CMD_CONFIG sub-command with a value (RunSub): a set passes *value, a
// get answers it in *value.
NTSTATUS KzRunSubCommand(KzUsbDevice* device, std::uint8_t sub, std::int32_t* value, bool set);

// Sends an engine message or list from the tunnel (`packed`: the 32-bit
// callers' packed forms). Answers the engine's result.
std::uint32_t KzSendTunnelEngineMessage(KzUsbDevice* device, const void* message,
                                        std::uint32_t bytes, bool packed);
