#include "kernel/blocks/gain/gain_block.h"

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/smoother_lanes.h"
#include "kernel/blocks/gain/gain_laws.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/db_law.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Level and minimum outside [0, 1] are ignored: answered 0, nothing changes.
constexpr KzParamRange kUnit = KzParamRange::Closed(0.0f, 1.0f);

}  // namespace

// ---- KzGainBlock ----

KzGainBlock::KzGainBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    gain_.Start3ms(host, 1.0f);
}

const KzParamTable* KzGainBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzGainBlock::SetGainDb>},
        {.id = 2, .kind = KzParamKind::kSwitch, .apply = &KzParamCall<&KzGainBlock::SetPolarity>},
        {.id = 3,
         .range = kUnit,
         .refused = KZ_ENGINE_OK,
         .apply = &KzParamCall<&KzGainBlock::SetLevel>},
        {.id = 4,
         .range = kUnit,
         .refused = KZ_ENGINE_OK,
         .apply = &KzParamCall<&KzGainBlock::SetMinimum>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzGainBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    gain_.SetHost(ctx);
}

void KzGainBlock::Reset() {
    gain_.Reset();
}

void KzGainBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr) {
        return;  // a block built without its buses writes nothing
    }
    if (KzSmootherSettled(gain_)) {
        // Every step gives the state: one gain for the block, four frames at a time.
        const float g = gain_.state;
        KzForEachLane(frames, [src, dst, g](auto lane, std::uint32_t i) {
            using V = decltype(lane);
            KzStore(dst + i, KzLoad<V>(src + i) * KzSplat<V>(g));
        });
        return;
    }
    // The glide runs in a local and is stored once: as a member it would go through memory
    // every frame, since the output bus could alias it as far as the compiler knows.
    KzSmootherGlide gain(gain_);
    for (std::uint32_t i = 0; i < frames; ++i) {
        dst[i] = src[i] * gain.Step();
    }
    gain_.state = gain.state;
}

std::uint32_t KzGainBlock::Sanitize() {
    return gain_.Sanitize() + KzSanitizeValue(gainDb_, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(minimum_, KZ_ANTI_DENORMAL) + KzSanitizeValue(level_, KZ_ANTI_DENORMAL);
}

std::uint32_t KzGainBlock::Update() {
    gain_.SetGlide3ms();
    return 0;
}

void KzGainBlock::SetSignedTarget(float magnitude) {
    gain_.SetTarget(polarity_ != 0 ? -magnitude : magnitude);
}

void KzGainBlock::SetGainDb(float db) {
    gainDb_ = db;
    SetSignedTarget(KzGainFromDb(db));
}

void KzGainBlock::SetPolarity(std::uint32_t on) {
    polarity_ = on != 0 ? 1 : 0;
    // The sign follows at once; a target whose sign already matches is left alone.
    if ((polarity_ != 0) != (gain_.target < 0.0f)) {
        gain_.SetTarget(-gain_.target);
    }
}

void KzGainBlock::SetLevel(float v) {
    level_ = v;
    SetSignedTarget(KzGainFromLevel(level_, minimum_));
}

void KzGainBlock::SetMinimum(float v) {
    minimum_ = KzStoredMinimum(v);
    SetSignedTarget(KzGainFromLevel(level_, minimum_));
}

// ---- KzLevelBlock ----

const KzParamTable* KzLevelBlock::Params() const {
    // This table's only parameter is a gain in dB under id 2.
    static constexpr KzParamRow kRows[] = {
        {.id = 2,
         .range = KzParamRange::Open(-60.0f, 40.0f),
         .apply = &KzParamCall<&KzLevelBlock::SetLevelDb>},
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_UNSUPPORTED, .valueFirst = false});
    return &kTable;
}

void KzLevelBlock::SetLevelDb(float db) {
    SetGainDb(db);  // the polarity of this table is never set
}

// ---- KzLinearGainBlock ----

const KzParamTable* KzLinearGainBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzLinearGainBlock::SetFactor>},
        {.id = 2,
         .kind = KzParamKind::kFlag,
         .apply = &KzParamCall<&KzLinearGainBlock::SetPolarity>},
    };
    // Every other id is accepted and ignored.
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_OK, .valueFirst = false});
    return &kTable;
}

void KzLinearGainBlock::SetFactor(float factor) {
    SetTarget(Polarity() != 0 ? -factor - KZ_ANTI_DENORMAL : factor + KZ_ANTI_DENORMAL);
}

// ---- KzTripleGainBlock ----

KzTripleGainBlock::KzTripleGainBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    gain_.Start3ms(host, 1.0f);
}

const KzParamTable* KzTripleGainBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        // No polarity here: the id is unknown whatever its value.
        {.id = 2, .kind = KzParamKind::kInteger, .apply = &KzParamAnswer<KZ_ENGINE_ERR_UNKNOWN>},
        {.id = 3,
         .range = kUnit,
         .refused = KZ_ENGINE_OK,
         .apply = &KzParamCall<&KzTripleGainBlock::SetLevel>},
        {.id = 4,
         .range = kUnit,
         .refused = KZ_ENGINE_OK,
         .apply = &KzParamCall<&KzTripleGainBlock::SetMinimum>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzTripleGainBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    gain_.SetHost(ctx);
}

void KzTripleGainBlock::Reset() {
    gain_.Reset();
}

void KzTripleGainBlock::Process(std::uint32_t frames) {
    const float* a = in[0];
    const float* b = in[1];
    const float* c = in[2];
    float* x = out[0];
    float* y = out[1];
    float* z = out[2];
    if (a == nullptr || b == nullptr || c == nullptr || x == nullptr || y == nullptr ||
        z == nullptr) {
        return;
    }
    if (KzSmootherSettled(gain_)) {
        // One gain for the block; a lane's three inputs are read before its outputs are
        // written, as a frame's were, since an output may share a bus with an input.
        const float g = gain_.state;
        KzForEachLane(frames, [=](auto lane, std::uint32_t i) {
            using V = decltype(lane);
            const V gv = KzSplat<V>(g);
            const V va = KzLoad<V>(a + i);
            const V vb = KzLoad<V>(b + i);
            const V vc = KzLoad<V>(c + i);
            KzStore(x + i, va * gv);
            KzStore(y + i, vb * gv);
            KzStore(z + i, vc * gv);
        });
        return;
    }
    KzSmootherGlide gain(gain_);  // in a local, as in KzGainBlock::Process
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float g = gain.Step();  // once per frame for all three channels
        const float va = a[i];
        const float vb = b[i];
        const float vc = c[i];
        x[i] = va * g;
        y[i] = vb * g;
        z[i] = vc * g;
    }
    gain_.state = gain.state;
}

std::uint32_t KzTripleGainBlock::Sanitize() {
    return gain_.Sanitize() + KzSanitizeValue(minimum_, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(level_, KZ_ANTI_DENORMAL);
}

std::uint32_t KzTripleGainBlock::Update() {
    gain_.SetGlide3ms();
    return 0;
}

void KzTripleGainBlock::SetLevel(float v) {
    level_ = v;
    gain_.SetTarget(KzGainFromLevel(level_, minimum_));
}

void KzTripleGainBlock::SetMinimum(float v) {
    minimum_ = KzStoredMinimum(v);
    gain_.SetTarget(KzGainFromLevel(level_, minimum_));
}

// ---- Creators (block type table) ----

KzBlock* KzCreateGainBlock(const KzBlockCreateArgs& args) {  // 0x80
    return KzNewBlock<KzGainBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateLevelBlock(const KzBlockCreateArgs& args) {  // 0x207
    return KzNewBlock<KzLevelBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateLinearGainBlock(const KzBlockCreateArgs& args) {  // 0x225
    return KzNewBlock<KzLinearGainBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateTripleGainBlock(const KzBlockCreateArgs& args) {  // 0x40b
    return KzNewBlock<KzTripleGainBlock>(args.host, args.inputs, args.outputs);
}
