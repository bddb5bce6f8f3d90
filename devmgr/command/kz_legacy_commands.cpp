// The transport helpers of the command clients, the short commands and the
// settings reads.
#include "devmgr/command/kz_legacy_commands.h"

#include "devmgr/command/kz_legacy_bytes.h"
#include "platform/win32/system_info.h"

namespace {

// The room of the requests: the configuration reads and writes, the timing read, the
// version reads.
constexpr std::uint32_t kRequestBytes = 32;
// The timing read asks for 64 bytes; ReadValue's buffer is this size too, so every length its
// callers pass (8, 16 or 32) fits inside it and the reply cannot land past the array.
constexpr std::uint32_t kTimingBytes = 64;
// Both version reads ask for 16 bytes, although ReadValue needs only 8 of them back to find the
// value at +4.
constexpr std::uint32_t kVersionBytes = 16;
// A reply that carries the value at +4.
constexpr std::uint32_t kValueReplyBytes = 8;

// Keeps only the low 32 bits of the counter; ProbeReady subtracts two such values in unsigned
// arithmetic, so a wrap between the reads still gives the elapsed ticks as long as fewer than 2^32
// passed.
std::uint32_t PerformanceTicks() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<std::uint32_t>(now.QuadPart);
}

}  // namespace

// The reply lands in `request` itself and `exchanged` changes from the request length to the reply
// length; on failure *replyLength is left as it was.
std::uint32_t KzLegacyCommands::Send(std::uint8_t* request, std::uint32_t length,
                                     std::uint32_t* replyLength) {
    std::uint32_t exchanged = length;
    if (!Exchange(request, &exchanged)) {
        return KZ_CLIENT_FAILED;
    }
    if (replyLength != nullptr) {
        *replyLength = exchanged;
    }
    return KZ_CLIENT_OK;
}

std::uint32_t KzLegacyCommands::SendValue(std::uint8_t command, std::uint8_t sub,
                                          std::uint32_t value, std::uint32_t length) {
    // The initializer zeroes everything after the first two bytes. For example,
    // SelectHardwareMeters(3, 5) makes value 0x0503, so bytes 4 to 7 become 03 05 00 00.
    std::uint8_t request[kRequestBytes] = {command, sub};
    KzPutU32(request + 4, value);
    return Send(request, length);
}

std::uint32_t KzLegacyCommands::ReadValue(std::uint8_t command, std::uint8_t sub,
                                          std::uint32_t length, std::uint32_t* value) {
    // The array is always 64 bytes, while only `length` bytes go out. A reply shorter than 8
    // bytes, for example 6, fails because +4 to +7 would not all be reply.
    std::uint8_t request[kTimingBytes] = {command, sub};
    std::uint32_t replyLength = 0;
    if (Send(request, length, &replyLength) != KZ_CLIENT_OK || replyLength < kValueReplyBytes) {
        return KZ_CLIENT_FAILED;
    }
    *value = KzGetU32(request + 4);
    return KZ_CLIENT_OK;
}

std::uint32_t KzLegacyCommands::ReadFlag(std::uint8_t sub, std::uint8_t* on) {
    std::uint32_t value = 0;
    // The null check comes before any request, so nothing is sent for a missing output.
    if (on == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    const std::uint32_t result = ReadValue(KZ_CMD_CONFIG, sub, kRequestBytes, &value);
    if (result == KZ_CLIENT_OK) {
        *on = value != 0 ? 1 : 0;
    }
    return result;
}

std::uint32_t KzLegacyCommands::SendCommand(const std::uint8_t* request) {
    if (request == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    // The request is copied so that the reply, which Exchange writes in place, does not overwrite
    // the caller's const bytes; the reply is then discarded. The caller must supply at least this
    // many bytes.
    std::uint8_t copy[KZ_LEGACY_REQUEST_MIN_BYTES];
    std::memcpy(copy, request, sizeof copy);
    return Send(copy, sizeof copy);
}

std::uint32_t KzLegacyCommands::ProbeReady(std::uint32_t* ticks) {
    if (ticks == nullptr) {
        return KZ_CLIENT_BAD_MEMORY_ARGS;
    }
    *ticks = 0;
    probeTicks_ = PerformanceTicks();
    const std::uint8_t nop[KZ_LEGACY_REQUEST_MIN_BYTES] = {KZ_CMD_NOP};
    if (SendCommand(nop) != KZ_CLIENT_OK) {
        return KZ_CLIENT_FAILED;
    }
    *ticks = PerformanceTicks() - probeTicks_;
    return KZ_CLIENT_OK;
}

// The tick count is thrown away; only whether the no-op came back counts.
bool KzLegacyCommands::IsReady() {
    std::uint32_t ticks = 0;
    return ProbeReady(&ticks) == KZ_CLIENT_OK;
}

std::uint32_t KzLegacyCommands::StartStreaming(std::uint8_t a, std::uint32_t b) {
    // The driver reads neither argument; they travel in bytes 1 and 2 to 5.
    std::uint8_t request[KZ_LEGACY_REQUEST_MIN_BYTES] = {KZ_CMD_START_STREAM, a};
    // `b` is copied in the machine's own byte order into bytes 2 to 5, so it is not aligned to +4
    // like the values of SendValue.
    std::memcpy(request + 2, &b, sizeof b);
    return SendCommand(request);
}

std::uint32_t KzLegacyCommands::StopStreaming() {
    const std::uint8_t request[KZ_LEGACY_REQUEST_MIN_BYTES] = {KZ_CMD_STOP_STREAM};
    return SendCommand(request);
}

std::uint32_t KzLegacyCommands::SetForceFormat(std::uint8_t on) {
    // Any non-zero `on` goes as 1.
    return SendValue(KZ_CMD_CONFIG, KZ_SUB_SET_FORMAT_LOCK, on != 0 ? 1 : 0,
                     KZ_LEGACY_REQUEST_MIN_BYTES);
}

std::uint32_t KzLegacyCommands::SelectInput(std::uint8_t input) {
    return SendValue(KZ_CMD_CONFIG, KZ_SUB_SELECT_INPUT, input, KZ_LEGACY_REQUEST_MIN_BYTES);
}

std::uint32_t KzLegacyCommands::SetSwitchB(std::uint8_t value) {
    return SendValue(KZ_CMD_CONFIG, KZ_SUB_SET_SWITCH_B, value, KZ_LEGACY_REQUEST_MIN_BYTES);
}

std::uint32_t KzLegacyCommands::SetSwitchA(std::uint8_t value) {
    return SendValue(KZ_CMD_CONFIG, KZ_SUB_SET_SWITCH_A, value, KZ_LEGACY_REQUEST_MIN_BYTES);
}

// `left` fills byte 4 and `right` fills byte 5, for example left 1 and right 2 make 0x0201.
std::uint32_t KzLegacyCommands::SelectHardwareMeters(std::uint8_t left, std::uint8_t right) {
    return SendValue(KZ_CMD_CONFIG, KZ_SUB_SELECT_HW_METERS,
                     static_cast<std::uint32_t>(left) | static_cast<std::uint32_t>(right) << 8,
                     KZ_LEGACY_REQUEST_MIN_BYTES);
}

std::uint32_t KzLegacyCommands::SendEventMapCommand(std::uint8_t sub, std::uint8_t value) {
    // Unlike the config writes, the value travels in byte 2, not as a u32 at +4.
    const std::uint8_t request[KZ_LEGACY_REQUEST_MIN_BYTES] = {KZ_CMD_EVENT_MAP, sub, value};
    return SendCommand(request);
}

// Rate and word size come from two separate requests. With a rate of 48000 and 24 bits the record
// is {48000, 2, 24, 6, 1, 1}; with 16 bits the frame is 4 bytes.
std::uint32_t KzLegacyCommands::ReadFormat(std::uint8_t rateSub, std::uint8_t bitsSub,
                                           KzAudioFormat* format) {
    if (format == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    std::uint32_t rate = 0;
    std::uint32_t bits = 0;
    if (ReadValue(KZ_CMD_CONFIG, rateSub, kRequestBytes, &rate) != KZ_CLIENT_OK ||
        ReadValue(KZ_CMD_CONFIG, bitsSub, kRequestBytes, &bits) != KZ_CLIENT_OK) {
        return KZ_CLIENT_FAILED;  // the record is written only when both came back
    }
    *format = KzMakeAudioFormat(static_cast<float>(rate), bits);
    return KZ_CLIENT_OK;
}

std::uint32_t KzLegacyCommands::GetAudioFormat(KzAudioFormat* format) {
    return ReadFormat(KZ_SUB_GET_SAMPLE_RATE, KZ_SUB_GET_WORD_SIZE, format);
}

std::uint32_t KzLegacyCommands::GetDefaultAudioFormat(KzAudioFormat* format) {
    return ReadFormat(KZ_SUB_GET_DEFAULT_SAMPLE_RATE, KZ_SUB_GET_DEFAULT_WORD_SIZE, format);
}

std::uint32_t KzLegacyCommands::GetForceFormat(std::uint8_t* on) {
    return ReadFlag(KZ_SUB_GET_FORMAT_LOCK, on);
}

std::uint32_t KzLegacyCommands::GetStreamState(std::uint8_t* active) {
    return ReadFlag(KZ_SUB_GET_STREAM_ACTIVE, active);
}

std::uint32_t KzLegacyCommands::GetSampleRateConverterState(std::uint8_t* active) {
    return ReadFlag(KZ_SUB_GET_ASIO_ACTIVE, active);
}

std::uint32_t KzLegacyCommands::GetPPU(std::uint32_t* ppu) {
    if (ppu == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    *ppu = 0;
    std::uint32_t value = 0;
    if (ReadValue(KZ_CMD_CONFIG, KZ_SUB_GET_PPU, kRequestBytes, &value) != KZ_CLIENT_OK ||
        value < 1 || value > 20) {
        return KZ_CLIENT_FAILED;
    }
    *ppu = value;
    return KZ_CLIENT_OK;
}

std::uint32_t KzLegacyCommands::SetPPU(std::uint32_t ppu) {
    // The range is checked before anything is sent, and the value goes in a 32-byte request.
    if (ppu < 1 || ppu > 20) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    return SendValue(KZ_CMD_CONFIG, KZ_SUB_SET_PPU, ppu, kRequestBytes);
}

std::uint32_t KzLegacyCommands::GetSelectedInput(std::uint8_t* input) {
    if (input == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    *input = 0;
    std::uint32_t value = 0;
    if (ReadValue(KZ_CMD_CONFIG, KZ_SUB_GET_SELECTED_INPUT, kRequestBytes, &value) !=
            KZ_CLIENT_OK ||
        value > 255) {
        return KZ_CLIENT_FAILED;
    }
    *input = static_cast<std::uint8_t>(value);
    return KZ_CLIENT_OK;
}

std::uint32_t KzLegacyCommands::GetMonitorLevel(std::uint8_t* level) {
    if (level == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    std::uint8_t request[kRequestBytes] = {KZ_CMD_CONFIG, KZ_SUB_GET_MONITOR_LEVEL};
    std::uint32_t replyLength = 0;
    // Six bytes are needed to cover the two level bytes at +4 and +5; `level` must hold two bytes
    // and is left untouched on failure.
    if (Send(request, kRequestBytes, &replyLength) != KZ_CLIENT_OK || replyLength < 6) {
        return KZ_CLIENT_FAILED;
    }
    level[0] = request[4];
    level[1] = request[5];
    return KZ_CLIENT_OK;
}

std::uint32_t KzLegacyCommands::GetStreamTiming(std::uint32_t* a, std::uint32_t* b,
                                                std::uint32_t* c) {
    if (a == nullptr || b == nullptr || c == nullptr) {
        // A null output gives KZ_CLIENT_FAILED here, not KZ_CLIENT_BAD_ARGUMENT as in the other
        // reads.
        return KZ_CLIENT_FAILED;
    }
    std::uint8_t request[kTimingBytes] = {KZ_CMD_CONFIG, KZ_SUB_GET_STREAM_TIMING};
    std::uint32_t replyLength = 0;
    // The three words sit at +4, +8 and +12, so a reply must reach 16 bytes.
    if (Send(request, kTimingBytes, &replyLength) != KZ_CLIENT_OK || replyLength < 16) {
        return KZ_CLIENT_FAILED;
    }
    *a = KzGetU32(request + 4);
    *b = KzGetU32(request + 8);
    *c = KzGetU32(request + 12);
    return KZ_CLIENT_OK;
}

std::uint32_t KzLegacyCommands::GetEngineVersion(std::uint32_t* word) {
    if (word == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    return ReadValue(KZ_CMD_CONFIG, KZ_SUB_GET_ENGINE_VERSION, kVersionBytes, word);
}

std::uint32_t KzLegacyCommands::GetDriverVersion(std::uint32_t* version) {
    if (version == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    // The version command takes sub 0 and answers in the same 16-byte form as the engine version
    // read.
    return ReadValue(KZ_CMD_VERSION, 0, kVersionBytes, version);
}

std::uint32_t KzLegacyCommands::ReadDeviceWord(std::uint8_t sub, std::uint16_t* value) {
    if (value == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    std::uint32_t word = 0;
    // Device words travel under the event-map command, not the config command.
    const std::uint32_t result = ReadValue(KZ_CMD_EVENT_MAP, sub, kRequestBytes, &word);
    if (result == KZ_CLIENT_OK) {
        *value = static_cast<std::uint16_t>(word);
    }
    return result;
}

std::uint32_t KzLegacyCommands::GetDeviceWordA(std::uint16_t* value) {
    return ReadDeviceWord(KZ_EVMAP_GET_STATE_A, value);
}

std::uint32_t KzLegacyCommands::GetDeviceWordB(std::uint16_t* value) {
    return ReadDeviceWord(KZ_EVMAP_GET_STATE_B, value);
}
