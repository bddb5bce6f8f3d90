// The audio pins' format rules: which open formats a pin accepts
// (KzCheckFormat16 / KzCheckFormat24) and the format a pin offers for a
// client's data range (KzIntersectAudioRange). Both read the state of the
// device's stream through a KzFormatContext, so the rules can be checked
// against any situation.
#pragma once

#include <cstdint>

#include "kernel/driver/device_caps.h"
#include "platform/ks/ks.h"
#include "platform/ntstatus.h"

struct KzFormatContext {
    std::uint32_t maxSampleRate = 48000;
    bool stream32Bit = false;
    bool otherFormatUser = false;  // another format-setting user holds the stream
    bool formatLock = false;       // the engine's format lock is in force
    bool windows6OrLater = true;
    std::uint32_t currentBits = 16;  // the stream's current format
    std::uint32_t currentRate = 44100;
    std::uint32_t defaultBits = 16;  // DefaultWordSize, DefaultSampleRate
    std::uint32_t defaultRate = 44100;
};

// The context now: the device's capabilities and the driver-wide stream
// state. `selfIsFormatUser`: the asking pin already holds a format-setting
// reference (it then does not count as "another" user).
KzFormatContext KzCurrentFormatContext(const KzDeviceCaps& caps, bool selfIsFormatUser);

// The bytes of an open format that carries a WAVEFORMATEXTENSIBLE.
inline constexpr ULONG KZ_EXTENSIBLE_FORMAT_BYTES =
    static_cast<ULONG>(sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE));
// The format a data intersection writes.
inline constexpr ULONG KZ_INTERSECTION_FORMAT_BYTES =
    static_cast<ULONG>(sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE));
static_assert(KZ_INTERSECTION_FORMAT_BYTES == 104);
inline constexpr std::uint32_t KZ_MIN_SAMPLE_RATE = 44100;

// The open format's WAVEFORMATEX when the pin accepts it, else null. The
// format's FormatSize must cover the wave format it names (18 bytes, or 40
// for WAVE_FORMAT_EXTENSIBLE), and its block align must be that of 2
// channels of its bits. CheckFormat16 serves formats of 16 bits or fewer
// (and SRB_PROPOSE_DATA_FORMAT); CheckFormat24 those above and also checks
// the valid bits of an extensible format.
const WAVEFORMATEX* KzCheckFormat16(const KSDATAFORMAT* format, const KzFormatContext& context);
const WAVEFORMATEX* KzCheckFormat24(const KSDATAFORMAT* format, const KzFormatContext& context);
// The check that fits the format's bits (null when it is not a wave format).
const WAVEFORMATEX* KzCheckOpenFormat(const KSDATAFORMAT* format, const KzFormatContext& context);

// KSPROPERTY_PIN_DATAINTERSECTION for the PCM pins. `range` holds rangeBytes
// readable bytes (a KSDATARANGE_AUDIO is needed: shorter ranges are refused
// with STATUS_NO_MATCH). With outBytes 0 the needed size (104) is reported
// in *written and the answer is STATUS_BUFFER_OVERFLOW; a buffer under 104
// bytes is STATUS_BUFFER_TOO_SMALL. On success a 104-byte
// KSDATAFORMAT_WAVEFORMATEXTENSIBLE is written.
NTSTATUS KzIntersectAudioRange(const KSDATARANGE* range, ULONG rangeBytes, void* out,
                               ULONG outBytes, ULONG* written, const KzFormatContext& context);
