/*
 * Picks one of a fixed set of converter rows for a device input format and applies it once per
 * processing block. Select rebuilds the trims from the format flags, chooses a row through Choose,
 * ChoosePcm and ChooseFloat, and on success stores that row and the format. Convert then reads
 * each block through the stored row, advancing the caller's source pointers and multiplying the
 * buses by the trims. Convert does nothing until a Select has stored a row.
 */
#include "kernel/engine/convert/input_conversion.h"

#include "kernel/engine/block.h"
#include "kernel/engine/convert/input_scrub.h"
#include "kernel/engine/input/input_analyzer.h"

namespace {

using C = KzSampleCoding;

// Converter rows. Layout 7 reads one mono stream into each bus (the mono readers fill only their
// first output, so the second stream is read with R as that output).
constexpr KzEngineConverter kStereo16{KzReadStereoPcm16, nullptr, false, C::Pcm16, 4};
constexpr KzEngineConverter kStereo24{KzReadStereoPcm24, nullptr, false, C::Pcm24, 6};
constexpr KzEngineConverter kStereoFloat{KzReadStereoFloat, nullptr, false, C::Float32, 8};
// Analysed rows have no read function, and Convert hands their source to the analyser instead.
constexpr KzEngineConverter kAnalysed16{nullptr, nullptr, true, C::Pcm16, 4};
constexpr KzEngineConverter kAnalysed24{nullptr, nullptr, true, C::Pcm24, 6};
constexpr KzEngineConverter kAnalysedFloat{nullptr, nullptr, true, C::Float32, 8};
constexpr KzEngineConverter kLeft16{KzReadLeftPcm16, nullptr, false, C::Pcm16, 4};
constexpr KzEngineConverter kLeft24{KzReadLeftPcm24, nullptr, false, C::Pcm24, 6};
constexpr KzEngineConverter kLeftFloat{KzReadLeftFloat, nullptr, false, C::Float32, 8};
constexpr KzEngineConverter kRight16{KzReadRightPcm16, nullptr, false, C::Pcm16, 4};
constexpr KzEngineConverter kRight24{KzReadRightPcm24, nullptr, false, C::Pcm24, 6};
constexpr KzEngineConverter kRightFloat{KzReadRightFloat, nullptr, false, C::Float32, 8};
// Two-stream rows count the bytes of one frame of each mono stream: 2 for 16-bit, half the stereo
// figure. Convert advances both pointers by this same amount.
constexpr KzEngineConverter kTwoStreams16{KzReadMonoPcm16, KzReadMonoPcm16, false, C::Pcm16, 2};
constexpr KzEngineConverter kTwoStreams24{KzReadMonoPcm24, KzReadMonoPcm24, false, C::Pcm24, 3};
constexpr KzEngineConverter kTwoStreamsFloat{KzReadMonoFloatFirst, KzReadMonoFloatFirst, false,
                                             C::Float32, 4};
constexpr KzEngineConverter kMonoFloat{KzReadMonoFloat, nullptr, false, C::Float32, 4};

// Outcome of the table look-up: a row, a failure, or "keep the previous converter".
struct Choice {
    const KzEngineConverter* row;
    bool keep;
};
constexpr Choice kFail{nullptr, false};
constexpr Choice kKeep{nullptr, true};

// An unknown layout answers kKeep before the bit depth is checked, so a 20-bit PCM format with
// such a layout still keeps. A known layout with a depth other than 16 or 24 fails. For example,
// layout 7 at 24 bits gives index 4, which is kTwoStreams24.
Choice ChoosePcm(std::uint32_t layout, std::uint32_t bits) {
    const KzEngineConverter* const rows16[] = {&kStereo16, &kAnalysed16, &kLeft16, &kRight16,
                                               &kTwoStreams16};
    const KzEngineConverter* const rows24[] = {&kStereo24, &kAnalysed24, &kLeft24, &kRight24,
                                               &kTwoStreams24};
    std::uint32_t index;
    switch (layout) {
        case KZ_LAYOUT_ALL:
            index = 0;
            break;
        case KZ_LAYOUT_ANALYSED:
            index = 1;
            break;
        case KZ_LAYOUT_LEFT_ONLY:
            index = 2;
            break;
        case KZ_LAYOUT_RIGHT_ONLY:
            index = 3;
            break;
        case KZ_LAYOUT_TWO_STREAMS:
            index = 4;
            break;
        default:
            return kKeep;
    }
    if (bits == 16) {
        return {rows16[index], false};
    }
    if (bits == 24) {
        return {rows24[index], false};
    }
    return kFail;
}

// Unlike ChoosePcm, an unknown float layout fails rather than keeps.
Choice ChooseFloat(std::uint32_t layout) {
    switch (layout) {
        case KZ_LAYOUT_ALL:
            return {&kStereoFloat, false};
        case KZ_LAYOUT_ANALYSED:
            return {&kAnalysedFloat, false};
        case KZ_LAYOUT_LEFT_ONLY:
            return {&kLeftFloat, false};
        case KZ_LAYOUT_RIGHT_ONLY:
            return {&kRightFloat, false};
        case KZ_LAYOUT_TWO_STREAMS:
            return {&kTwoStreamsFloat, false};
        default:
            return kFail;
    }
}

Choice Choose(const KzEngineFormat& input) {
    if (input.channels == 1) {
        return input.sampleKind == KZ_SAMPLE_FLOAT && input.layout == KZ_LAYOUT_ALL
                   ? Choice{&kMonoFloat, false}
                   : kFail;
    }
    if (input.channels != 2) {
        return kFail;
    }
    if (input.sampleKind == KZ_SAMPLE_PCM) {
        return ChoosePcm(input.layout, input.bits);
    }
    if (input.sampleKind == KZ_SAMPLE_FLOAT) {
        return ChooseFloat(input.layout);
    }
    // Two channels of a sample kind other than PCM or float keep the previous row.
    return kKeep;
}

}  // namespace

std::uint32_t KzInputConversion::Select(const KzEngineFormat& input) {
    // The trims are rebuilt on every call, before the choice, so a failing Select still changes
    // them. TRIM_LEFT with INVERT_LEFT gives the negated trim gain, and INVERT_LEFT alone gives
    // -1.
    leftTrim_ = (input.flags & KZ_FORMAT_FLAG_TRIM_LEFT) != 0 ? KZ_INPUT_TRIM_GAIN : 1.0f;
    rightTrim_ = (input.flags & KZ_FORMAT_FLAG_TRIM_RIGHT) != 0 ? KZ_INPUT_TRIM_GAIN : 1.0f;
    if ((input.flags & KZ_FORMAT_FLAG_INVERT_LEFT) != 0) {
        leftTrim_ = -leftTrim_;
    }
    if ((input.flags & KZ_FORMAT_FLAG_INVERT_RIGHT) != 0) {
        rightTrim_ = -rightTrim_;
    }

    const Choice choice = Choose(input);
    // A failure leaves converter_ and format_ untouched.
    if (!choice.keep && choice.row == nullptr) {
        return 1;
    }
    // Keeping with no previous row gives next as null. Select then answers 0, yet selected() stays
    // false.
    const KzEngineConverter* const next = choice.keep ? converter_ : choice.row;
    // A kept converter was chosen for an earlier format: it must not read past the frames of the
    // buffer that the new format describes.
    if (choice.keep && next != nullptr && next->frameBytes > input.bytesPerFrame) {
        return 1;
    }
    converter_ = next;
    format_ = input;
    return 0;
}

void KzInputConversion::Convert(const std::uint8_t*& source, const std::uint8_t*& second,
                                std::uint32_t frames, float* left, float* right,
                                KzInputAnalyzer& analyzer) const {
    const KzEngineConverter* const row = converter_;
    if (row == nullptr || source == nullptr || frames == 0) {
        return;
    }
    // Frames above KZ_BLOCK_FRAMES are dropped, and the pointers advance only by the clamped
    // count.
    if (frames > KZ_BLOCK_FRAMES) {
        frames = KZ_BLOCK_FRAMES;
    }
    // Returning here leaves both pointers unmoved and applies no trim.
    if (row->readSecond != nullptr && second == nullptr) {
        return;
    }
    if (row->analysed) {
        // The buses are not written here, but the trims below still multiply whatever they hold.
        analyzer.Analyze(source, frames, row->coding);
    } else {
        row->read(source, frames, left, right);
        if (row->readSecond != nullptr) {
            // The second reader writes only into right, replacing what the primary read put there.
            row->readSecond(second, frames, right, nullptr);
            second += static_cast<std::size_t>(frames) * row->frameBytes;
        }
        // Only float input can be non-finite; PCM words always convert to finite values.
        if (row->coding == KzSampleCoding::Float32) {
            KzScrubInputSamples(left, frames);
            KzScrubInputSamples(right, frames);
        }
    }
    // For example, 64 frames of 24-bit stereo advance the source by 64 × 6 = 384 bytes.
    source += static_cast<std::size_t>(frames) * row->frameBytes;
    KzApplyInputTrim(left, frames, leftTrim_);
    KzApplyInputTrim(right, frames, rightTrim_);
}

std::uint32_t KzInputConversion::SanitizeTrims() {
    // Both calls run even when the first trim is replaced, because the sum evaluates each of them.
    return KzSanitizeValue(leftTrim_, 1.0f) + KzSanitizeValue(rightTrim_, 1.0f);
}
