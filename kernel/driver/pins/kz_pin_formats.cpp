// Format checks and the data intersection of the PCM pins.
#include "kernel/driver/pins/kz_pin_formats.h"

#include <algorithm>
#include <cstring>

#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/driver/kz_streaming_globals.h"
#include "platform/io/process.h"

// Takes a snapshot of the driver-wide stream globals and the registry defaults, so the format
// checks that follow judge one fixed situation.
KzFormatContext KzCurrentFormatContext(const KzDeviceCaps& caps, bool selfIsFormatUser) {
    KzFormatContext context;
    context.maxSampleRate = caps.maxSampleRate;
    context.stream32Bit = caps.stream32Bit != 0;
    const std::uint32_t formatUsers = g_KzStreaming.formatUsers;
    // Leaves this pin out of the count when it already holds a reference: with formatUsers 1, a
    // holding pin sees no other user (1 > 1 is false), while a pin without one sees one (1 > 0).
    context.otherFormatUser = formatUsers > (selfIsFormatUser ? 1u : 0u);
    context.formatLock = g_KzStreaming.formatLockInForce;
    context.windows6OrLater = IoIsWdmVersionAvailable(6, 0) != FALSE;
    context.currentBits = g_KzStreaming.currentWordSize;
    context.currentRate = g_KzStreaming.currentSampleRate;
    context.defaultBits = g_KzParameters.DefaultWordSize;
    context.defaultRate = g_KzParameters.DefaultSampleRate;
    return context;
}

namespace {

// Ensures only that the plain WAVEFORMATEX fits inside the format; the longer size an extensible
// format needs is checked later, in CommonRules.
const WAVEFORMATEX* WaveOf(const KSDATAFORMAT* format) {
    if (format == nullptr || format->FormatSize < KZ_KSDATAFORMAT_WAVEFORMATEX_BYTES) {
        return nullptr;
    }
    return &reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX*>(format)->WaveFormatEx;
}

// The type GUIDs, tag, bits, rate, channels and block align are checked before the stream's
// current state, so any malformed format is refused whatever the state.
bool CommonRules(const KSDATAFORMAT* format, const WAVEFORMATEX* wave,
                 const KzFormatContext& context) {
    if (!(format->MajorFormat == KSDATAFORMAT_TYPE_AUDIO) ||
        !(format->SubFormat == KSDATAFORMAT_SUBTYPE_PCM) ||
        !(format->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) {
        return false;
    }
    if (wave->wFormatTag != WAVE_FORMAT_PCM && wave->wFormatTag != WAVE_FORMAT_EXTENSIBLE) {
        return false;
    }
    // An extensible format must give enough FormatSize and enough cbSize to hold the extension, so
    // its Samples field can be read later.
    if (wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
        (format->FormatSize < KZ_EXTENSIBLE_FORMAT_BYTES ||
         wave->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX))) {
        return false;
    }
    if (wave->wBitsPerSample != 16 && wave->wBitsPerSample != 24) {
        return false;
    }
    if (wave->nSamplesPerSec < KZ_MIN_SAMPLE_RATE || wave->nSamplesPerSec > context.maxSampleRate) {
        return false;
    }
    if (wave->nChannels != 2) {
        return false;
    }
    // The pins divide by the block align and move whole frames: it must be
    // that of two channels of the format's bits.
    if (wave->nBlockAlign != wave->wBitsPerSample / 8 * 2) {
        return false;
    }
    // Only before Windows 6, while another user or the format lock holds the stream: the format
    // must keep the current rate, and also the current bits unless the device streams 32-bit. For
    // example, with a current format of 16 bits at 48000, 24 bits at 48000 passes only with
    // stream32Bit.
    if ((context.otherFormatUser || context.formatLock) && !context.windows6OrLater) {
        if (!context.stream32Bit) {
            return wave->wBitsPerSample == context.currentBits &&
                   wave->nSamplesPerSec == context.currentRate;
        }
        return wave->nSamplesPerSec == context.currentRate;
    }
    return true;
}

}  // namespace

const WAVEFORMATEX* KzCheckFormat16(const KSDATAFORMAT* format, const KzFormatContext& context) {
    const WAVEFORMATEX* wave = WaveOf(format);
    return wave != nullptr && CommonRules(format, wave, context) ? wave : nullptr;
}

const WAVEFORMATEX* KzCheckFormat24(const KSDATAFORMAT* format, const KzFormatContext& context) {
    const WAVEFORMATEX* wave = WaveOf(format);
    if (wave == nullptr || !CommonRules(format, wave, context)) {
        return nullptr;
    }
    if (wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wave);
        // Valid bits of 16 or 24 pass in either container size; they are not compared with
        // wBitsPerSample.
        const USHORT valid = ext->Samples.wValidBitsPerSample;
        if (valid != 16 && valid != 24) {
            return nullptr;
        }
    }
    // 24 bits need a block align of 6 and 16 bits one of 4.
    return wave->nBlockAlign == (wave->wBitsPerSample == 24 ? 6 : 4) ? wave : nullptr;
}

const WAVEFORMATEX* KzCheckOpenFormat(const KSDATAFORMAT* format, const KzFormatContext& context) {
    const WAVEFORMATEX* wave = WaveOf(format);
    if (wave == nullptr) {
        return nullptr;
    }
    // The bit count alone picks the check, so a format of 8 bits goes to KzCheckFormat16 and is
    // refused there by CommonRules.
    return wave->wBitsPerSample <= 16 ? KzCheckFormat16(format, context)
                                      : KzCheckFormat24(format, context);
}

NTSTATUS KzIntersectAudioRange(const KSDATARANGE* range, ULONG rangeBytes, void* out,
                               ULONG outBytes, ULONG* written, const KzFormatContext& context) {
    *written = 0;
    if (range == nullptr || rangeBytes < sizeof(KSDATARANGE)) {
        return STATUS_NO_MATCH;
    }
    // Specifiers and major types the pin never offers get STATUS_NOT_SUPPORTED rather than
    // STATUS_NO_MATCH.
    if (range->Specifier == KSDATAFORMAT_SPECIFIER_DSOUND ||
        range->Specifier == KSDATAFORMAT_SPECIFIER_NONE ||
        (range->SubFormat == KSDATAFORMAT_SUBTYPE_PCM &&
         !(range->MajorFormat == KSDATAFORMAT_TYPE_AUDIO))) {
        return STATUS_NOT_SUPPORTED;
    }
    // A zero-length buffer is the size query, answered before the range's audio fields are read.
    if (outBytes == 0) {
        *written = KZ_INTERSECTION_FORMAT_BYTES;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (outBytes < KZ_INTERSECTION_FORMAT_BYTES || out == nullptr) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // The audio fields are read only when the caller's range really holds them.
    if (rangeBytes < sizeof(KSDATARANGE_AUDIO) || range->FormatSize < sizeof(KSDATARANGE_AUDIO)) {
        return STATUS_NO_MATCH;
    }
    const auto* audio = reinterpret_cast<const KSDATARANGE_AUDIO*>(range);
    // When low exceeds high, the result is low. Example: a default of 44100 and a range of
    // 48000..96000 gives min(44100, 96000) = 44100, then max(44100, 48000) = 48000.
    const auto clampInto = [](std::uint32_t value, std::uint32_t low, std::uint32_t high) {
        value = std::min(value, high);  // lowered to the maximum first,
        return std::max(value, low);    // then raised to the minimum
    };
    std::uint32_t bits;
    std::uint32_t rate;
    // With the stream free, the registry defaults are pulled into the client's range; on Windows 6
    // or later a range that misses 16..24 bits (unless the device streams 32-bit) or the device's
    // rates is refused first.
    if (!context.otherFormatUser && !context.formatLock) {
        if (context.windows6OrLater &&
            ((!context.stream32Bit &&
              (audio->MinimumBitsPerSample > 24 || audio->MaximumBitsPerSample < 16)) ||
             audio->MinimumSampleFrequency > context.maxSampleRate ||
             audio->MaximumSampleFrequency < KZ_MIN_SAMPLE_RATE)) {
            return STATUS_NO_MATCH;
        }
        rate = clampInto(context.defaultRate, audio->MinimumSampleFrequency,
                         audio->MaximumSampleFrequency);
        bits = clampInto(context.defaultBits, audio->MinimumBitsPerSample,
                         audio->MaximumBitsPerSample);
    } else {
        // With the stream held, the offer is the current format, and on Windows 6 or later it must
        // lie inside the range. With 32-bit streaming only the rate is fixed, and the bits come
        // from the default clamped into the range.
        bits = context.currentBits;
        rate = context.currentRate;
        if (context.windows6OrLater &&
            ((!context.stream32Bit &&
              (bits < audio->MinimumBitsPerSample || bits > audio->MaximumBitsPerSample)) ||
             rate < audio->MinimumSampleFrequency || rate > audio->MaximumSampleFrequency)) {
            return STATUS_NO_MATCH;
        }
        if (context.stream32Bit) {
            bits = clampInto(context.defaultBits, audio->MinimumBitsPerSample,
                             audio->MaximumBitsPerSample);
        }
    }
    // A range that leaves no usable sample size or rate has no match.
    if (bits == 0 || bits > 32 || bits % 8 != 0 || rate == 0) {
        return STATUS_NO_MATCH;
    }

    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
    // Two channels of bits/8 bytes each, so the block align is bits/4: 16 bits gives 4 and 24
    // gives 6.
    const auto blockAlign = static_cast<USHORT>(bits / 4);
    format.DataFormat.FormatSize = KZ_INTERSECTION_FORMAT_BYTES;
    format.DataFormat.Flags = 0;
    format.DataFormat.SampleSize = blockAlign;
    format.DataFormat.Reserved = 0;
    format.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    format.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    format.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    WAVEFORMATEXTENSIBLE& wave = format.WaveFormatExt;
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.nChannels = 2;
    wave.Format.nSamplesPerSec = rate;
    // For example, 48000 frames per second × 6 bytes gives 288000.
    wave.Format.nAvgBytesPerSec = rate * blockAlign;
    wave.Format.nBlockAlign = blockAlign;
    wave.Format.wBitsPerSample = static_cast<USHORT>(bits);
    wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wave.Samples.wValidBitsPerSample = static_cast<USHORT>(bits);
    wave.dwChannelMask = KSAUDIO_SPEAKER_STEREO;
    wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    // Exactly the 104 bytes whose room was checked above are copied.
    std::memcpy(out, &format, KZ_INTERSECTION_FORMAT_BYTES);
    *written = KZ_INTERSECTION_FORMAT_BYTES;
    return STATUS_SUCCESS;
}
