#include "kernel/blocks/preamp/preamp_block.h"

#include "kernel/engine/block_params.h"
#include "kernel/engine/db_law.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Above this a dB value no longer converts to a finite gain.
constexpr float kLargestGainDb = 770.0f;

constexpr std::uint32_t kPreSections = 1;  // sections 1 to 4
constexpr std::uint32_t kShaperSection = 5;
constexpr std::uint32_t kMixSection = 6;
constexpr std::uint32_t kPostSections = 7;  // sections 7 to 10
constexpr std::uint32_t kPlainSection = 11;
constexpr std::uint32_t kLevelSection = 12;

}  // namespace

const KzParamRow KzPreampBlock::kMixRows[4] = {
    {.id = 1,
     .kind = KzParamKind::kDecibel,
     .range = KzParamRange::AtMost(kLargestGainDb),
     .apply = &KzParamCall<&KzPreampBlock::SetDry>},
    {.id = 64,
     .kind = KzParamKind::kDecibel,
     .range = KzParamRange::AtMost(kLargestGainDb),
     .apply = &KzParamCall<&KzPreampBlock::SetDry>},
    {.id = 2,
     .kind = KzParamKind::kDecibel,
     .range = KzParamRange::AtMost(kLargestGainDb),
     .apply = &KzParamCall<&KzPreampBlock::SetWet>},
    {.id = 65,
     .kind = KzParamKind::kDecibel,
     .range = KzParamRange::AtMost(kLargestGainDb),
     .apply = &KzParamCall<&KzPreampBlock::SetWet>},
};
// Other indices answer 0 without a change; a non-finite value answers 2 whatever the index.
const KzParamTable KzPreampBlock::kMixParams =
    KzParamTableFrom(kMixRows, {.unknown = KZ_ENGINE_OK});

const KzParamRow KzPreampBlock::kLevelRows[1] = {
    {.id = 1,
     .kind = KzParamKind::kDecibel,
     .range = KzParamRange::AtMost(kLargestGainDb),
     .apply = &KzParamCall<&KzPreampBlock::SetLevel>},
};
// Other indices, and non-finite values, answer 0 without a change.
const KzParamTable KzPreampBlock::kLevelParams =
    KzParamTableFrom(kLevelRows, {.unknown = KZ_ENGINE_OK, .nonFinite = KZ_ENGINE_OK});

const KzParamTable* KzPreampBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 0, .sections = true, .kind = KzParamKind::kRaw, .apply = &KzParamAnswer<0>},
        {.id = kPreSections,
         .count = kSectionsPerEqualiser,
         .sections = true,
         .kind = KzParamKind::kRaw,
         .apply = &KzParamCall<&KzPreampBlock::SetPreSection>},
        {.id = kShaperSection,
         .sections = true,
         .kind = KzParamKind::kRaw,
         .apply = &KzParamForward<&KzPreampBlock::shaper_>},
        {.id = kMixSection,
         .sections = true,
         .kind = KzParamKind::kRaw,
         .apply = &KzParamSubTable<&KzPreampBlock::kMixParams>},
        {.id = kPostSections,
         .count = kSectionsPerEqualiser,
         .sections = true,
         .kind = KzParamKind::kRaw,
         .apply = &KzParamCall<&KzPreampBlock::SetPostSection>},
        // Accepted and ignored, but a non-finite value is refused.
        {.id = kPlainSection, .sections = true, .apply = &KzParamAnswer<0>},
        {.id = kLevelSection,
         .sections = true,
         .kind = KzParamKind::kRaw,
         .apply = &KzParamSubTable<&KzPreampBlock::kLevelParams>},
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_UNSUPPORTED, .valueFirst = false});
    return &kTable;
}

std::uint32_t KzPreampBlock::SetPreSection(const KzParamArg& arg) {
    return pre_.Section(arg.index)->SetParam(arg.id, arg.raw);
}

std::uint32_t KzPreampBlock::SetPostSection(const KzParamArg& arg) {
    return post_.Section(arg.index)->SetParam(arg.id, arg.raw);
}

KzPreampBlock::KzPreampBlock(const KzEngineContext* host, float* const* inputs,
                             float* const* outputs)
    : KzBlock(host, inputs, outputs), shaper_(host, outputs, outputs) {
    pre_.SetHost(host);
    post_.SetHost(host);
    const float mix = KzGainFromDbNoFloor(kDefaultMixDb);
    dry_.Start3ms(host, mix);
    wet_.Start3ms(host, mix);
    level_.SetHost(host);
    level_.SetTarget(1.0f);
    pre_.Reset();
    post_.Reset();
}

void KzPreampBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    dry_.SetHost(ctx);
    wet_.SetHost(ctx);
    level_.SetHost(ctx);
    shaper_.SetHost(ctx);
}

void KzPreampBlock::BindBuses(float* const* inputs, float* const* outputs) {
    KzBlock::BindBuses(inputs, outputs);
    shaper_.BindBuses(outputs, outputs);
}

void KzPreampBlock::Reset() {
    pre_.Reset();
    post_.Reset();
    for (KzParamSmoother* s : {&dry_, &wet_, &level_}) {
        s->state = s->target;
    }
    shaper_.Reset();
}

std::uint32_t KzPreampBlock::Update() {
    pre_.Update();
    post_.Update();
    dry_.Update();
    wet_.Update();
    level_.Update();
    shaper_.Update();  // its answer (1 at a rate without tables) is not the preamp's
    Reset();
    return KZ_ENGINE_OK;
}

std::uint32_t KzPreampBlock::Sanitize() {
    return pre_.Sanitize() + post_.Sanitize() + dry_.Sanitize() + wet_.Sanitize() +
           level_.Sanitize() + shaper_.Sanitize();
}

void KzPreampBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* wet = out[0];
    const float* dry = out[1];
    if (src == nullptr || wet == nullptr || dry == nullptr || host == nullptr) {
        return;
    }
    const std::uint32_t n = frames < KZ_BLOCK_FRAMES ? frames : KZ_BLOCK_FRAMES;
    pre_.Design();
    post_.Design();
    pre_.Run(src, wet, n);
    shaper_.Process(n);
    KzParamSmoother dryGain = dry_;
    KzParamSmoother wetGain = wet_;
    for (std::uint32_t i = 0; i < n; ++i) {
        const float d = dryGain.Step();
        const float w = wetGain.Step();
        wet[i] = (dry[i] + KZ_ANTI_DENORMAL) * d + (wet[i] + KZ_ANTI_DENORMAL) * w;
    }
    dry_.state = dryGain.state;
    wet_.state = wetGain.state;
    post_.Run(wet, wet, n);
    KzParamSmoother level = level_;
    for (std::uint32_t i = 0; i < n; ++i) {
        wet[i] = level.Step() * wet[i];
    }
    level_.state = level.state;
}

// ---- Creator (block type table) ----

KzBlock* KzCreatePreampBlock(const KzBlockCreateArgs& args) {  // 0x200
    return KzNewBlock<KzPreampBlock>(args.host, args.inputs, args.outputs);
}
