// The delay writer's and the modulated tap's loops as they stepped their smoothers frame by
// frame whether or not these had come to rest, kept as the reference of their identity test,
// with the smoothers the test reads and settles.
#pragma once

#include <cstdint>

#include "kernel/blocks/shared_line/shared_line_blocks.h"

struct KzSharedLineReferenceLoops {
    static void Writer(KzBlock& base, std::uint32_t frames) {
        KzDelayWriterBlock& b = static_cast<KzDelayWriterBlock&>(base);
        const float* src = b.in[0];
        KzSharedDelayLine* line = b.line_;
        if (src == nullptr || line == nullptr) {
            return;
        }
        KzParamSmoother fade = b.fade_;
        for (std::uint32_t i = 0; i < frames; ++i) {
            line->TapFull(src[i] * fade.Step());
        }
        b.fade_.state = fade.state;
    }

    static void Tap(KzBlock& base, std::uint32_t frames) {
        KzModulatedTapBlock& b = static_cast<KzModulatedTapBlock&>(base);
        const float* modulation = b.in[0];
        float* dst = b.out[0];
        const KzSharedDelayLine* line = b.line_;
        if (modulation == nullptr || dst == nullptr) {
            return;
        }
        if (line == nullptr) {
            for (std::uint32_t i = 0; i < frames; ++i) {
                dst[i] = KZ_ANTI_DENORMAL;
            }
            return;
        }
        KzGainParamSmoother depth = b.depth_;
        KzParamSmoother glide = b.base_;
        const float depthTarget = b.depthTarget_;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float d = depth.Step(depthTarget);
            const float g = glide.Step();
            dst[i] = line->Read(KzTapDelay(g, d, modulation[i], i));
        }
        b.depth_.state = depth.state;
        b.base_.state = glide.state;
    }

    static KzSharedDelayLine& Line(KzDelayWriterBlock& b) { return *b.line_; }
    static KzParamSmoother& Fade(KzDelayWriterBlock& b) { return b.fade_; }
    static KzGainParamSmoother& Depth(KzModulatedTapBlock& b) { return b.depth_; }
    static float DepthTarget(const KzModulatedTapBlock& b) { return b.depthTarget_; }
    static KzParamSmoother& Base(KzModulatedTapBlock& b) { return b.base_; }
};
