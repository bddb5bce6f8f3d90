// The tone engine's input conversion: the selected converter, the stored input format and the
// two input trims. At the start of every processing block it turns c frames of device input into
// the two float input buses (bus 3, first channel; bus 29, second channel) and applies the trims.
//
// Converters by format (L = bus 3, R = bus 29):
//   2 ch PCM 16/24 or float, layout 1: L channel 1, R channel 2
//   2 ch, layout 2: both buses get the input analyser's output
//   2 ch, layout 5 / 6: channel 1 / channel 2 on both buses
//   2 ch, layout 7: two mono streams, L the primary stream, R the second stream
//   1 ch float, layout 1: channel 1 on both buses
// Float samples that fail the finite-float rule enter as 0, so they never reach the notch bank,
// the gain stages or a variant's recursive state.
#pragma once

#include <cstdint>

#include "kernel/engine/audio/input_converters.h"
#include "kernel/engine/engine_types.h"
#include "kernel/engine/input/sample_coding.h"

class KzInputAnalyzer;

// One row of the converter table.
struct KzEngineConverter {
    // Reads the primary source into (L, R); null for the analyser rows.
    KzInputConverterFn read;
    // Reads the second source into R (layout 7); null otherwise.
    KzInputConverterFn readSecond;
    // The analyser reads the source (layout 2).
    bool analysed;
    KzSampleCoding coding;
    // Bytes one frame takes from each source; the converter never reads more than this.
    std::uint32_t frameBytes;
};

// Left input trim with flag bit 0 (bit pattern 0x3F8F9DB2).
inline constexpr float KZ_INPUT_TRIM_GAIN = 1.122f;
static_assert(std::bit_cast<std::uint32_t>(KZ_INPUT_TRIM_GAIN) == 0x3F8F9DB2u);

class KzInputConversion {
  public:
    // Sets the trims from the flags, then chooses the converter for `input`:
    //   1 channel needs float and layout 1; 2 channels PCM need 16 or 24 bits and layout 1, 2, 5,
    //   6 or 7, another layout keeps the previous converter; 2 channels float need layout 1, 2,
    //   5, 6 or 7; 2 channels of another sample kind keep the previous converter; every other
    //   channel count fails (the six-channel rows are not built: the engine binds no buses for
    //   them).
    // A kept converter must not read more bytes per frame than input.bytesPerFrame says; if it
    // would, the selection fails. On success the format is copied and 0 answered; a failure
    // answers 1 and changes nothing but the trims.
    std::uint32_t Select(const KzEngineFormat& input);

    // Converts `frames` (at most KZ_BLOCK_FRAMES) frames into left (bus 3) and right (bus 29),
    // advancing source (and, for layout 7, second) past what was read, then multiplies left by the
    // left trim and right by the right trim. Without a converter the buses keep their contents.
    // A null source (or second source where one is needed) converts nothing.
    void Convert(const std::uint8_t*& source, const std::uint8_t*& second, std::uint32_t frames,
                 float* left, float* right, KzInputAnalyzer& analyzer) const;

    bool selected() const { return converter_ != nullptr; }
    const KzEngineConverter* converter() const { return converter_; }
    const KzEngineFormat& format() const { return format_; }
    float leftTrim() const { return leftTrim_; }
    float rightTrim() const { return rightTrim_; }
    float& leftTrim() { return leftTrim_; }
    float& rightTrim() { return rightTrim_; }

    // Sets each trim that fails the finite-float rule to 1.0; answers how many were replaced.
    std::uint32_t SanitizeTrims();

  private:
    const KzEngineConverter* converter_ = nullptr;
    KzEngineFormat format_{};
    float leftTrim_ = 1.0f;
    float rightTrim_ = 1.0f;
};
