// The converters' per-sample loops, apart from their selection (input_converters.cpp): every
// processing block runs one, and the fuzz build compiles them without the compare hooks that the
// selection from a format keeps.
#include "kernel/engine/audio/input_converters.h"

namespace {

// Shared loop: a frame of `stride` bytes whose left and right samples lie at the given offsets.
template <float (*Load)(const std::uint8_t*), std::uint32_t kStride, std::uint32_t kLeftAt,
          std::uint32_t kRightAt>
void ReadPair(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    // Frame i starts at in + i x kStride, and each output gets count samples. So in must hold
    // count x kStride bytes, and left and right count floats each. A count of 0 writes nothing.
    for (std::uint32_t i = 0; i < count; ++i, in += kStride) {
        left[i] = Load(in + kLeftAt);
        right[i] = Load(in + kRightAt);
    }
}

// This is the mono form: only left is written, one sample every kStride bytes, and no right buffer
// is taken.
template <float (*Load)(const std::uint8_t*), std::uint32_t kStride>
void ReadOne(const std::uint8_t* in, std::uint32_t count, float* left) {
    for (std::uint32_t i = 0; i < count; ++i, in += kStride) {
        left[i] = Load(in);
    }
}

}  // namespace

void KzReadStereoPcm16(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    // Stereo 16-bit uses 4-byte frames, left in bytes 0-1 and right in bytes 2-3, so frame 2 of a
    // buffer starts at byte 8.
    ReadPair<KzPcm16ToFloat, 4, 0, 2>(in, count, left, right);
}
void KzReadStereoPcm24(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    ReadPair<KzPcm24ToFloat, 6, 0, 3>(in, count, left, right);
}
void KzReadStereoFloat(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    ReadPair<KzLoadFloat, 8, 0, 4>(in, count, left, right);
}
// Unlike the mono float reader below, the mono PCM readers leave the right buffer untouched.
void KzReadMonoPcm16(const std::uint8_t* in, std::uint32_t count, float* left, float*) {
    ReadOne<KzPcm16ToFloat, 2>(in, count, left);
}
void KzReadMonoPcm24(const std::uint8_t* in, std::uint32_t count, float* left, float*) {
    ReadOne<KzPcm24ToFloat, 3>(in, count, left);
}
void KzReadMonoFloat(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    // Offsets 0 and 0 over 4-byte frames load each mono float sample into both left and right.
    ReadPair<KzLoadFloat, 4, 0, 0>(in, count, left, right);
}
void KzReadLeftPcm16(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    // Equal offsets pick one channel of each stereo frame and copy it into both outputs: here the
    // sample at byte 0, while the right reader below takes byte 2.
    ReadPair<KzPcm16ToFloat, 4, 0, 0>(in, count, left, right);
}
void KzReadRightPcm16(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    ReadPair<KzPcm16ToFloat, 4, 2, 2>(in, count, left, right);
}
void KzReadLeftPcm24(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    ReadPair<KzPcm24ToFloat, 6, 0, 0>(in, count, left, right);
}
void KzReadRightPcm24(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    ReadPair<KzPcm24ToFloat, 6, 3, 3>(in, count, left, right);
}
void KzReadLeftFloat(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    ReadPair<KzLoadFloat, 8, 0, 0>(in, count, left, right);
}
void KzReadRightFloat(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    ReadPair<KzLoadFloat, 8, 4, 4>(in, count, left, right);
}
// This has the same stride as KzReadMonoFloat but writes left only.
void KzReadMonoFloatFirst(const std::uint8_t* in, std::uint32_t count, float* left, float*) {
    ReadOne<KzLoadFloat, 4>(in, count, left);
}
