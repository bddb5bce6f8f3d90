// The command clients' engine writes, the engine capture, and the values they
// derive from several requests (latency, load, the default format).
#include <cmath>
#include <cstring>

#include "devmgr/command/kz_legacy_bytes.h"
#include "devmgr/command/kz_legacy_commands.h"
#include "shared/kz_engine_message.h"

namespace {

// The stream's latency in ms: three ms a packet and two more, and the converters' share,
// which depends on the rate.
float LatencyMs(std::uint32_t ppu, float sampleRate) {
    // This is an exact float comparison, so only 44100 itself gets 1.383. For example, 4 packets
    // at 48000 give 4*3+2 = 14, plus 1.268, which is 15.268 ms; at 44100 they give 15.383 ms.
    const float converters = sampleRate == 44100.0f ? 1.383f : 1.268f;
    return static_cast<float>(ppu * 3 + 2) + converters;
}

}  // namespace

std::uint32_t KzLegacyCommands::EngineWrite(std::uint32_t word, std::uint32_t value) {
    std::uint32_t result = 0;
    bool delivered;
    // The message form follows the transport's choice: {word, 0, value, 0} in 16 bytes, or the
    // packed 8-byte form from KzPackMessage.
    if (WideEngineMessages()) {
        const KzEngineMessage message{word, 0, value, 0};
        delivered = ExchangeEngine(&message, sizeof message, &result);
    } else {
        const KzPackedEngineMessage message = KzPackMessage(word, value);
        delivered = ExchangeEngine(&message, sizeof message, &result);
    }
    // `result` is returned only if the exchange was delivered; otherwise the engine never
    // answered.
    return delivered ? result : KZ_CLIENT_NOT_DELIVERED;
}

std::uint32_t KzLegacyCommands::EngineWriteBlock(const std::uint8_t* bytes, std::uint32_t length) {
    if (bytes == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    std::uint32_t result = 0;
    // `length` is not checked here and the bytes go exactly as given, so the caller must build
    // them in the transport's form.
    return ExchangeEngine(bytes, length, &result) ? result : KZ_CLIENT_NOT_DELIVERED;
}

std::uint32_t KzLegacyCommands::SetEngineRunning(std::uint8_t on) {
    // The sense is inverted: on sends 0, which runs the variant, and off sends 1, which silences
    // it.
    return EngineWrite(KZ_ENGINE_RUN_VARIANT_WORD, on != 0 ? 0 : 1);
}

std::uint32_t KzLegacyCommands::CaptureEngineInput(std::uint8_t* buffer, std::uint32_t length) {
    // A null buffer or a length above the capture size is refused before any request is sent.
    if (buffer == nullptr || length > KZ_CAPTURE_BYTES) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    const std::uint8_t request[KZ_LEGACY_REQUEST_MIN_BYTES] = {KZ_CMD_CAPTURE,
                                                               KZ_SUB_CAPTURE_ENGINE};
    return ExchangeCapture(request, buffer, length) ? KZ_CLIENT_OK : KZ_CLIENT_FAILED;
}

std::uint32_t KzLegacyCommands::SetDefaultAudioFormat(const KzAudioFormat* format) {
    if (format == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    // The rate goes as a whole number of Hz: one that has none is refused before it is sent.
    const double rate = std::trunc(static_cast<double>(format->sampleRate));
    // The check runs on the double before the cast, so NaN, -1 or 5e9 never reach the conversion.
    // 48000.7 goes as 48000, and -0.5 truncates to -0.0, which passes the check and goes as 0.
    if (!std::isfinite(rate) || rate < 0.0 || rate > 4294967295.0) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    std::uint8_t request[KZ_LEGACY_REQUEST_MIN_BYTES] = {KZ_CMD_CONFIG,
                                                         KZ_SUB_SET_DEFAULT_SAMPLE_RATE};
    KzPutU32(request + 4, static_cast<std::uint32_t>(rate));
    // The rate goes first. If it fails, the word size is never sent; if only the word size fails,
    // the new rate stays in effect.
    const std::uint32_t result = SendCommand(request);
    if (result != KZ_CLIENT_OK) {
        return result;
    }
    std::uint8_t bits[KZ_LEGACY_REQUEST_MIN_BYTES] = {KZ_CMD_CONFIG, KZ_SUB_SET_DEFAULT_WORD_SIZE};
    KzPutU32(bits + 4, format->bitsPerSample);
    return SendCommand(bits);
}

std::uint32_t KzLegacyCommands::GetLatency(float* latencyMs) {
    if (latencyMs == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    *latencyMs = 0.0f;
    KzAudioFormat format{};
    std::uint32_t ppu = 0;
    // GetLatency makes three requests: rate, word size and packet count. Any failure leaves
    // *latencyMs at 0.
    if (GetAudioFormat(&format) != KZ_CLIENT_OK || GetPPU(&ppu) != KZ_CLIENT_OK) {
        return KZ_CLIENT_FAILED;
    }
    *latencyMs = LatencyMs(ppu, format.sampleRate);
    return KZ_CLIENT_OK;
}

std::uint32_t KzLegacyCommands::GetLatencyForPPU(std::uint32_t ppu, float* latencyMs) {
    if (latencyMs == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    *latencyMs = 0.0f;
    KzAudioFormat format{};
    // `ppu` is not range-checked here, so 0 gives 2 ms plus the converters' share.
    if (GetAudioFormat(&format) != KZ_CLIENT_OK) {
        return KZ_CLIENT_FAILED;
    }
    *latencyMs = LatencyMs(ppu, format.sampleRate);
    return KZ_CLIENT_OK;
}

std::uint32_t KzLegacyCommands::GetLoadPercent(float* percent) {
    if (percent == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    *percent = 0.0f;
    std::uint32_t interval = 0;
    std::uint32_t processing = 0;
    std::uint32_t count = 0;
    if (GetStreamTiming(&interval, &processing, &count) != KZ_CLIENT_OK) {
        return KZ_CLIENT_FAILED;
    }
    // A zero in either value leaves 0 percent. The sum is taken in double so that two large u32
    // values cannot wrap. For example, interval 750 and processing 250 give 250/1000, which is 25
    // percent.
    if (interval != 0 && processing != 0) {
        const double share =
            static_cast<double>(processing) / (static_cast<double>(interval) + processing);
        *percent = static_cast<float>(share) * 100.0f;
    }
    return KZ_CLIENT_OK;
}
