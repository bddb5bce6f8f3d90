// The driver's statistics block: 75 driver-wide u32 counters, zeroed when the
// driver registers and raised by every part of the driver on failures and
// events. It is the driver's only diagnostic output; user-mode tools read the
// whole block with the legacy command KZ_CMD_STATISTICS (kz_legacy_request.h).
//
// Counters named "Last..." hold the last value stored (a status, a result);
// the others count. Counter 0 counts every counted event. Counters named
// "Reserved" keep their places in the block and stay 0.
#pragma once

#include <cstddef>
#include <cstdint>

enum KzStatCounter : std::uint32_t {
    KzStatEvents = 0,              // every counted event
    KzStatBadStartFrame = 1,       // completions with USBD_STATUS_BAD_START_FRAME
    KzStatIsochRequestFailed = 2,  // ISOCH_REQUEST_FAILED with a first packet not moved
    KzStatReserved3 = 3,
    KzStatEngineSetupFailed = 4,          // engine format set-ups that found no engine or variant
    KzStatSelectFailed = 5,               // configuration or interface selection failures
    KzStatLastSelectResult = 6,           // the class kit's result of the last failed selection
    KzStatAllocationFailed = 7,           // allocation failures
    KzStatPacketErrors = 8,               // packet errors and stop errors
    KzStatAltSetting = 9,                 // alternate setting of the streaming interface in use
    KzStatVendorFailed = 10,              // vendor requests that failed
    KzStatLastVendorUrbStatus = 11,       // URB status of the last failed vendor request
    KzStatLastInIrpSendStatus = 12,       // status of the last IN IRP that could not be sent
    KzStatLastOutIrpSendStatus = 13,      // status of the last OUT IRP that could not be sent
    KzStatLastCompletionStatus = 14,      // status of the last failed isochronous IRP
    KzStatLastVendorStatus = 15,          // NTSTATUS of the last failed vendor request
    KzStatIrpSendFailed = 16,             // isochronous IRPs that could not be sent
    KzStatCarryOverflow = 17,             // OUT carry-ring overflows
    KzStatShortOutBuffer = 18,            // OUT buffers left short
    KzStatLastInUrbStatus = 19,           // after a failed set: the IN URB's status
    KzStatLastOutUrbStatus = 20,          // after a failed set: the OUT URB's status
    KzStatLastOutFirstPacketStatus = 21,  // after a failed set: the OUT first packet's status
    KzStatLastInFirstPacketStatus = 22,   // after a failed set: the IN first packet's status
    KzStatBadRequest = 23,                // requests without buffer, unknown tunnel commands
    KzStatReserved24 = 24,
    KzStatTimedRequestFailed = 25,  // timed memory requests that timed out
    KzStatReserved26 = 26,
    KzStatReserved27 = 27,
    KzStatReserved28 = 28,
    KzStatReserved29 = 29,
    KzStatRenderUnderrun = 30,        // render tap found too little in its FIFO
    KzStatCaptureOverflow = 31,       // capture tap found its FIFO full
    KzStatCapturePinsOpen = 32,       // audio capture pins open now
    KzStatRenderPinsOpen = 33,        // audio render pins open now
    KzStatEngineMessages = 34,        // engine message and list requests
    KzStatEngineMessageFailed = 35,   // engine answers that are neither 0 nor data (bit 31)
    KzStatStreamUsers = 36,           // users of the isochronous stream now
    KzStatStreamStartFailed = 37,     // streaming starts refused or failed
    KzStatSanitizeAfterAudio = 38,    // sanitize checks that ran after an audio buffer
    KzStatSanitizeAfterList = 39,     // sanitize checks that ran after a message list
    KzStatSanitizeAfterMessage = 40,  // sanitize checks that ran after a single message
    KzStatLastSanitizeOption = 41,    // the engine host's sanitize option word
    KzStatEngineSilenced = 42,        // engines silenced after too many sanitized values
    KzStatLastSanitizeCount = 43,     // values the last sanitizing pass replaced
    KzStatCommandTimeout = 44,        // stream commands not done within 10 s
    KzStatCompletedSets = 45,         // completed transfer sets
    KzStatVolumeBits = 46,            // the filter's volume state bits
    KzStatMidiInReads = 47,           // good reads of the MIDI IN pipe
    KzStatReserved48 = 48,
    KzStatMidiInBytes = 49,  // bytes read from the MIDI IN pipe
    KzStatReserved50 = 50,
    KzStatMidiInReadFailed = 51,  // failed reads of the MIDI IN pipe
    KzStatReserved52 = 52,
    KzStatReserved53 = 53,
    KzStatReserved54 = 54,
    KzStatMidiMutexTimeout = 55,  // device MIDI writes that found the mutex held for 3 s
    KzStatProductId = 56,         // product id read at start, 0xFFFF when it could not be read
    KzStatReserved57 = 57,
    KzStatAsioUnderrun = 58,  // ASIO output underruns
    KzStatAsioClients = 59,   // open ASIO clients
    KzStatReserved60 = 60,
    KzStatReserved61 = 61,
    KzStatRenderFormatCode = 62,   // format code of the open render pin, 0 when closed
    KzStatCaptureFormatCode = 63,  // format code of the open capture pin, 0 when closed
    KzStatAsioFormat = 64,         // the ASIO client's rate | word size while running
    KzStatOutPacketErrors = 65,    // failed OUT packets
    KzStatLastOutPacketStatus = 66,
    KzStatInPacketErrors = 67,  // failed IN packets
    KzStatLastInPacketStatus = 68,
    KzStatDataOverrun = 69,     // packets with USBD_STATUS_DATA_OVERRUN
    KzStatPpu = 70,             // the `ppu` value in force
    KzStatAsioLateClient = 71,  // ASIO buffer events still set at a half flip
    KzStatReserved72 = 72,
    KzStatReserved73 = 73,
    KzStatReserved74 = 74,
};

inline constexpr std::size_t KZ_STATISTICS_COUNTERS = 75;

struct KzStatisticsBlock {
    std::uint32_t counters[KZ_STATISTICS_COUNTERS];

    std::uint32_t operator[](KzStatCounter counter) const { return counters[counter]; }
};
static_assert(sizeof(KzStatisticsBlock) == 300, "the statistics block is 300 bytes");
static_assert(KzStatReserved74 + 1 == KZ_STATISTICS_COUNTERS);
