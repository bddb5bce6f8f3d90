// The stereo PCM writers against the frame-by-frame loop kept here as the reference: each sample
// converted on its own (KzFloatToPcm16, KzFloatToPcm24, or the sign's product) and stored byte by
// byte. Every byte of the output must match for each stereo kind and pair of signs, over ordinary,
// silent, denormal, huge and over-range signals, the values at and beside each limit, NaNs and
// infinities, frame counts on both sides of a group of four, and outputs at any byte alignment;
// no byte past the last frame may be written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kernel/engine/audio/pcm_writer.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace {

using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;

void ReferenceWrite(std::uint32_t kind, float ls, float rs, const float* left, const float* right,
                    std::uint8_t* out, std::uint32_t count) {
    auto store = [](std::uint8_t* p, std::int32_t s, std::uint32_t bytes) {
        for (std::uint32_t b = 0; b < bytes; ++b) {
            p[b] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(s) >> (8 * b));
        }
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        switch (kind) {
            case KZ_PCM_STEREO16:
                store(out + 4 * i, KzFloatToPcm16(left[i], ls), 2);
                store(out + 4 * i + 2, KzFloatToPcm16(right[i], rs), 2);
                break;
            case KZ_PCM_STEREO24:
                store(out + 6 * i, KzFloatToPcm24(left[i], ls), 3);
                store(out + 6 * i + 3, KzFloatToPcm24(right[i], rs), 3);
                break;
            default: {
                const float l = left[i] * ls;
                const float r = right[i] * rs;
                std::memcpy(out + 8 * i, &l, 4);
                std::memcpy(out + 8 * i + 4, &r, 4);
                break;
            }
        }
    }
}

// Values at and beside the writers' limits and scales, as samples before the scaling.
std::vector<float> EdgeValues() {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            inf,
                            -inf,
                            std::nanf(""),
                            -std::nanf(""),
                            std::numeric_limits<float>::denorm_min(),
                            1e30f,
                            -1e30f};
    for (float limit : {8388606.0f, 8388607.0f, 32767.0f}) {
        for (float scale : {8388607.0f, 32767.0f}) {
            const float x = limit / scale;
            v.push_back(x);
            v.push_back(-x);
            v.push_back(std::nextafter(x, 0.0f));
            v.push_back(std::nextafter(x, 2.0f));
            v.push_back(-std::nextafter(x, 2.0f));
        }
    }
    return v;
}

TEST(PcmWriterIdentity, StereoWritersMatchTheFrameLoop) {
    constexpr std::uint32_t kKinds[] = {KZ_PCM_STEREO16, KZ_PCM_STEREO24, KZ_PCM_STEREO_FLOAT};
    constexpr float kSigns[][2] = {{1.0f, 1.0f}, {-1.0f, 1.0f}, {1.0f, -1.0f}, {-1.0f, -1.0f}};
    constexpr std::uint32_t kCounts[] = {0, 1, 3, 4, 5, 7, 8, 9, 47, 48, 49, 96};
    constexpr std::uint32_t kGuard = 16;
    const std::vector<float> edges = EdgeValues();
    // The signals, and the edge values in both channels at shifting positions.
    std::vector<std::vector<float>> lefts;
    std::vector<std::vector<float>> rights;
    std::vector<std::string> names;
    for (IdentitySignal s :
         {IdentitySignal::kNoise, IdentitySignal::kSilence, IdentitySignal::kDenormals,
          IdentitySignal::kHuge, IdentitySignal::kOverRange}) {
        std::vector<float> l(96);
        std::vector<float> r(96);
        for (std::uint32_t i = 0; i < 96; ++i) {
            l[i] = IdentitySignalAt(s, i, 0);
            r[i] = IdentitySignalAt(s, i, 1);
        }
        lefts.push_back(l);
        rights.push_back(r);
        names.push_back(kz_test::IdentitySignalName(s));
    }
    for (std::uint32_t shift = 0; shift < 3; ++shift) {
        std::vector<float> l(96);
        std::vector<float> r(96);
        for (std::uint32_t i = 0; i < 96; ++i) {
            l[i] = edges[(i + shift) % edges.size()];
            r[i] = edges[(i * 7 + shift + 1) % edges.size()];
        }
        lefts.push_back(l);
        rights.push_back(r);
        names.push_back("edges " + std::to_string(shift));
    }
    for (std::size_t s = 0; s < lefts.size(); ++s) {
        for (std::uint32_t kind : kKinds) {
            for (const auto& sign : kSigns) {
                for (std::uint32_t count : kCounts) {
                    for (std::uint32_t align = 0; align < 3; ++align) {
                        SCOPED_TRACE(names[s] + ", kind " + std::to_string(kind) + ", signs " +
                                     std::to_string(sign[0]) + " " + std::to_string(sign[1]) +
                                     ", " + std::to_string(count) + " frames, offset " +
                                     std::to_string(align));
                        const KzOutputWriter writer{kind, sign[0], sign[1]};
                        const std::uint32_t bytes = count * 8 + kGuard;
                        std::vector<std::uint8_t> got(bytes + align, 0xA5);
                        std::vector<std::uint8_t> want(bytes + align, 0xA5);
                        KzWritePcmStereo(&writer, lefts[s].data(), rights[s].data(),
                                         got.data() + align, count);
                        ReferenceWrite(kind, sign[0], sign[1], lefts[s].data(), rights[s].data(),
                                       want.data() + align, count);
                        ASSERT_EQ(want, got);
                    }
                }
            }
        }
    }
}

}  // namespace
