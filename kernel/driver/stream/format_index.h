// The stream format of the isochronous engine as a format index, and the rules that move it.
//
//   index  rate                          bits  when
//   0      44100                         16    default
//   1      44100                         24
//   2      48000                         16
//   3      48000                         24    also `only48k` at full speed
//   4      39062 (39062.5 Hz)            24    `rate39062` models, whatever is asked
//   5      48000                         24    `only48k` at high speed; start of stream mode 2
//   6      44100, 48000, 88200 or 96000  32    `stream32Bit` models; start of stream mode 1
//
// A model that streams only at 48000 Hz takes the high-speed row only when it is a high-speed
// device: a full-speed one runs one packet per frame and needs the full-speed row 3.
#pragma once

#include <cstdint>

#include "kernel/driver/device_caps.h"
#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"

// The three values that SetWordSize and SetSampleRate change together.
struct KzStreamFormatChoice {
    std::uint32_t rate = 44100;
    std::uint32_t wordSize = 16;
    std::uint32_t formatIndex = 0;
};

// The index a stream starts from: 5 for stream mode 2, 6 for stream mode 1, else 0.
std::uint32_t KzStartFormatIndex(const KzDeviceCaps& caps);

// Word size 16, 24 or 32 under the model's rules; STATUS_INVALID_PARAMETER (choice unchanged)
// for a word size the model cannot take.
NTSTATUS KzChooseWordSize(const KzDeviceCaps& caps, std::uint32_t wordSize,
                          KzStreamFormatChoice* choice);

// Rate in Hz under the model's rules; STATUS_INVALID_PARAMETER (choice unchanged) for a rate the
// model cannot take.
NTSTATUS KzChooseSampleRate(const KzDeviceCaps& caps, std::uint32_t rate,
                            KzStreamFormatChoice* choice);

// The streaming interface's alternate setting for a word size and rate; false when no setting
// carries that format. `rate39062` and `only48k` models always use `streamAltSetting`.
bool KzStreamAlternateSetting(const KzDeviceCaps& caps, std::uint32_t wordSize, std::uint32_t rate,
                              std::uint8_t* setting);
