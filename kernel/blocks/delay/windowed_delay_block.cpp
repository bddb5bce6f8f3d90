#include "kernel/blocks/delay/windowed_delay_block.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzWindowedDelayBlock::KzWindowedDelayBlock(const KzEngineContext* host, float* const* inputs,
                                           float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    lfo_.SetHost(host);
    Reallocate(false);
}

void KzWindowedDelayBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    lfo_.SetHost(ctx);
}

std::uint32_t KzWindowedDelayBlock::UsedSizeFor(float t, std::uint32_t capacity) const {
    const float samples = t * Rate();
    if (!(samples >= 1.0f) || !(samples <= static_cast<float>(capacity))) {
        return 0;
    }
    const std::uint32_t used = 2 * static_cast<std::uint32_t>(samples);
    return used <= capacity ? used : 0;
}

void KzWindowedDelayBlock::RetuneLfo() {
    const float f = 1.0f / segment_;
    if (lfo_.IsUsableFrequency(f)) {
        lfo_.SetFrequency(f);
    }
}

void KzWindowedDelayBlock::Reset() {
    if (buffer_) {
        std::fill(buffer_.get(), buffer_.get() + used_, 0.0f);
    }
    readPosition_ = 0;
    writePosition_ = 0;
    lfo_.phase = 0.0f;
}

std::uint32_t KzWindowedDelayBlock::Update() {
    Reallocate(true);
    return 0;
}

void KzWindowedDelayBlock::Reallocate(bool built) {
    const std::uint32_t capacity = kCapacitySeconds * static_cast<std::uint32_t>(Rate());
    KzEngineArray<float> fresh(capacity);
    const std::uint32_t freshCapacity = fresh ? capacity : 0;
    const std::uint32_t used = UsedSizeFor(segment_, capacity);
    if (fresh) {
        std::fill(fresh.get(), fresh.get() + capacity, 0.0f);
    }
    {
        // Only the exchange happens under the lock; allocating and freeing stay outside. While
        // the block is being built nothing can process it, so no lock is needed.
        KzEngineLockGuard lock(built ? host : nullptr, 0);
        std::swap(buffer_, fresh);
        capacity_ = freshCapacity;
        // A segment that no longer fits the new buffer is limited to it.
        used_ = used != 0 ? used : (capacity_ & ~1u);
        readPosition_ = 0;
        writePosition_ = 0;
        lfo_.phase = 0.0f;
    }
    fresh = KzEngineArray<float>();  // the old buffer, after the lock is released
    RetuneLfo();
}

std::uint32_t KzWindowedDelayBlock::Sanitize() {
    std::uint32_t count =
        KzSanitizeValue(segment_, 0.0f) + KzSanitizeValue(feedback_, 0.0f) + lfo_.Sanitize();
    if (buffer_) {
        for (std::uint32_t i = 0; i < used_; ++i) {
            count += KzSanitizeValue(buffer_[i], 0.0f);
        }
    }
    return count;
}

const KzParamTable* KzWindowedDelayBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzWindowedDelayBlock::SetSegment>},
        {.id = 3,
         .kind = KzParamKind::kDecibel,
         .apply = &KzParamStore<&KzWindowedDelayBlock::feedback_>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

std::uint32_t KzWindowedDelayBlock::SetSegment(float seconds) {
    // The nominal capacity decides, so a failed allocation does not change the answer.
    const std::uint32_t capacity = kCapacitySeconds * static_cast<std::uint32_t>(Rate());
    const std::uint32_t used = UsedSizeFor(seconds, capacity);
    if (used == 0) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    segment_ = seconds;
    used_ = std::min(used, capacity_ & ~1u);
    RetuneLfo();
    Reset();
    return KZ_ENGINE_OK;
}

void KzWindowedDelayBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr) {
        return;
    }
    float* buffer = buffer_.get();
    // The used size is read once: a parameter change takes effect at the next call, and the
    // positions are kept inside it even if it shrank meanwhile.
    const std::uint32_t used = used_;
    if (buffer == nullptr || used == 0) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            dst[i] = src[i];
        }
        return;
    }
    std::uint32_t r = readPosition_ < used ? readPosition_ : 0;
    std::uint32_t w = writePosition_ < used ? writePosition_ : used - 1;
    // The ramp and the feedback in locals, the phase stored once: as members they would go
    // through memory every frame, since the buffer or the output could alias them as far as the
    // compiler knows.
    KzOscillator::Ramp lfo = lfo_;
    const float feedback = feedback_;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = src[i];
        const float phase = lfo.Advance();
        const float window = std::min(kWindowSlope * std::fabs(phase), 1.0f);
        const float y = window * buffer[r];
        r = r + 1 >= used ? 0 : r + 1;
        // The 1e-15 keeps decaying feedback out of denormals.
        buffer[w] = y * feedback + x + KZ_ANTI_DENORMAL;
        w = w == 0 ? used - 1 : w - 1;
        if (r == w) {
            lfo.phase = 0.0f;
        }
        dst[i] = y;
    }
    lfo_.phase = lfo.phase;
    readPosition_ = r;
    writePosition_ = w;
}

// ---- Creator (block type table) ----

KzBlock* KzCreateWindowedDelayBlock(const KzBlockCreateArgs& args) {  // 0x114
    return KzNewBlock<KzWindowedDelayBlock>(args.host, args.inputs, args.outputs);
}
