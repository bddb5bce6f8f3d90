/*
 * Picks the stream's format index, word size, rate and alternate setting from the device
 * capabilities. Fixed-format devices are checked first, in order only48k, 32-bit streams, then the
 * 39062 Hz rate, and each forces its own values whatever is requested. Otherwise indexes 0 to 3
 * encode width and rate together: 0 is 16-bit 44.1 kHz, 1 is 24-bit 44.1 kHz, 2 is 16-bit 48 kHz
 * and 3 is 24-bit 48 kHz. Choosing one of width or rate keeps the other as the current index has
 * it.
 */
#include "kernel/driver/stream/format_index.h"

namespace {

// High-speed devices use index 5, all others index 3.
std::uint32_t Only48kIndex(const KzDeviceCaps& caps) {
    return caps.usbSpeed == KZ_USB_HIGH_SPEED ? 5u : 3u;
}

}  // namespace

// Direct mode starts at 5, multichannel at 6, and any other mode at 0 (16-bit 44.1 kHz).
std::uint32_t KzStartFormatIndex(const KzDeviceCaps& caps) {
    switch (caps.streamMode) {
        case KZ_STREAM_MODE_DIRECT:
            return 5;
        case KZ_STREAM_MODE_MULTICHANNEL:
            return 6;
        default:
            return 0;
    }
}

NTSTATUS KzChooseWordSize(const KzDeviceCaps& caps, std::uint32_t wordSize,
                          KzStreamFormatChoice* choice) {
    if (choice == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (caps.only48k) {
        choice->wordSize = 24;
        choice->formatIndex = Only48kIndex(caps);
        return STATUS_SUCCESS;
    }
    if (caps.stream32Bit) {
        choice->wordSize = 32;
        choice->formatIndex = 6;
        return STATUS_SUCCESS;
    }
    if (caps.rate39062) {
        choice->wordSize = 24;
        choice->formatIndex = 4;
        return STATUS_SUCCESS;
    }
    // Keeps the rate from the current index: with index 2 (16-bit 48 kHz), asking for 24 gives 3.
    // Any other size changes nothing and fails.
    const bool at48k = choice->formatIndex == 2 || choice->formatIndex == 3;
    switch (wordSize) {
        case 16:
            choice->wordSize = 16;
            choice->formatIndex = at48k ? 2 : 0;
            return STATUS_SUCCESS;
        case 24:
            choice->wordSize = 24;
            choice->formatIndex = at48k ? 3 : 1;
            return STATUS_SUCCESS;
        default:
            return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS KzChooseSampleRate(const KzDeviceCaps& caps, std::uint32_t rate,
                            KzStreamFormatChoice* choice) {
    if (choice == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (caps.only48k) {
        choice->rate = 48000;
        choice->wordSize = 24;
        choice->formatIndex = Only48kIndex(caps);
        return STATUS_SUCCESS;
    }
    if (caps.stream32Bit) {
        // A 32-bit stream accepts only these four rates, and its index stays 6.
        if (rate != 44100 && rate != 48000 && rate != 88200 && rate != 96000) {
            return STATUS_INVALID_PARAMETER;
        }
        choice->rate = rate;
        choice->wordSize = 32;
        choice->formatIndex = 6;
        return STATUS_SUCCESS;
    }
    if (caps.rate39062) {
        choice->rate = 39062;
        choice->wordSize = 24;
        choice->formatIndex = 4;
        return STATUS_SUCCESS;
    }
    // Keeps the width from the current index: with index 1 (24-bit 44.1 kHz), asking for 48000
    // gives 3.
    const bool wide = choice->formatIndex == 1 || choice->formatIndex == 3;
    switch (rate) {
        case 44100:
            choice->rate = 44100;
            choice->formatIndex = wide ? 1 : 0;
            return STATUS_SUCCESS;
        case 48000:
            choice->rate = 48000;
            choice->formatIndex = wide ? 3 : 2;
            return STATUS_SUCCESS;
        default:
            return STATUS_INVALID_PARAMETER;
    }
}

bool KzStreamAlternateSetting(const KzDeviceCaps& caps, std::uint32_t wordSize, std::uint32_t rate,
                              std::uint8_t* setting) {
    if (setting == nullptr) {
        return false;
    }
    if (caps.rate39062 || caps.only48k) {
        *setting = static_cast<std::uint8_t>(caps.streamAltSetting);
        return true;
    }
    switch (wordSize) {
        case 16:
            if (rate == 44100 || rate == 48000) {
                *setting = rate == 44100 ? 2 : 1;
                return true;
            }
            return false;
        case 24:
            if (rate == 44100 || rate == 48000) {
                *setting = rate == 44100 ? 4 : 3;
                return true;
            }
            if (rate == 39062) {
                *setting = static_cast<std::uint8_t>(caps.streamAltSetting);
                return true;
            }
            return false;
        case 32:
            if (rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000) {
                *setting = 4;
                return true;
            }
            return false;
        default:
            return false;
    }
}
