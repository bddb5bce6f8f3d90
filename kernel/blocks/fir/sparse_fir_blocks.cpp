/*
 * Implements the two sparse FIR blocks on one template base that holds the coefficient sets, the
 * selection state, the history and the fade. Every accepted setter other than a coefficient stores
 * its value and calls Retune. Retune builds the active set's geometry through the form's Geometry
 * override, then clears the history, restarts the fade and installs that geometry. Update first
 * refreshes the rate index, then runs the form's UpdateForm, then Retune. The active set is bank x
 * rate count + rate index. Process hands the installed geometry, the inputs and the fade to
 * KzSparseFir::Run.
 */
#include "kernel/blocks/fir/sparse_fir_blocks.h"

#include "kernel/blocks/common/sanitize_span.h"
#include "kernel/blocks/common/table_rates.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Id bases. Rows with a count cover base + index, so coefficients span 64 to 575 (8 sets x 64
// taps), offsets 640 to 647 and per-set values 704 to 711.
constexpr std::uint32_t kBankId = 0;
constexpr std::uint32_t kCoefficientIds = 64;
constexpr std::uint32_t kLengthId = 576;
constexpr std::uint32_t kOffsetIds = 640;
constexpr std::uint32_t kSetIds = 704;  // strides (long) or gains (short)

// Above this a dB value no longer converts to a finite gain.
constexpr float kLargestGainDb = 770.0f;

// Non-finite floats answer 1; ids that no row names answer 2, whatever their value.
constexpr KzParamPolicy kPolicy{.unknown = KZ_ENGINE_ERR_BAD_VALUE,
                                .nonFinite = KZ_ENGINE_ERR_UNSUPPORTED,
                                .valueFirst = false};

}  // namespace

// ---- Shared ----

template <std::uint32_t N, std::uint32_t MaxOffset>
KzSparseFirBlockBase<N, MaxOffset>::KzSparseFirBlockBase(const KzEngineContext* host,
                                                         float* const* inputs,
                                                         float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    // The fade rises toward 1 with this time constant; each Reset restarts it, so the input ramps
    // in after every retune.
    fade_.SetHost(host);
    fade_.SetTimeConstant(kFadeSeconds, kFadeTimeConstants);
    fade_.SetTarget(1.0f);
}

template <std::uint32_t N, std::uint32_t MaxOffset>
void KzSparseFirBlockBase<N, MaxOffset>::Reset() {
    // The history is cleared together with the fade restart, so old samples never meet the new tap
    // geometry.
    fade_.Reset();
    fir_.Clear();
}

template <std::uint32_t N, std::uint32_t MaxOffset>
std::uint32_t KzSparseFirBlockBase<N, MaxOffset>::Sanitize() {
    // The four counts add up; the long form does not override SanitizeForm, so its part is 0.
    return coefficients_.Sanitize() + fir_.Sanitize() + SanitizeForm() + fade_.Sanitize();
}

template <std::uint32_t N, std::uint32_t MaxOffset>
void KzSparseFirBlockBase<N, MaxOffset>::Retune(bool built) {
    // The geometry is built before the lock is taken, so only Reset and the copy run under it.
    // Without `built`, as in the constructors, the guard gets no host.
    const KzSparseFirGeometry g = Geometry(Set());
    KzEngineLockGuard lock(built ? host : nullptr, 0);
    Reset();
    geometry_ = g;
}

template <std::uint32_t N, std::uint32_t MaxOffset>
void KzSparseFirBlockBase<N, MaxOffset>::Update(bool built) {
    if (host != nullptr) {
        // Writes rateIndex_ only for a table rate; any other rate keeps the previous index, and
        // with it the previous set.
        KzTableRateIndex(host->rate, rateIndex_);  // kept at a rate without sets
    }
    UpdateForm();
    Retune(built);
}

template <std::uint32_t N, std::uint32_t MaxOffset>
std::uint32_t KzSparseFirBlockBase<N, MaxOffset>::Update() {
    // Always answers 0.
    Update(true);
    return KZ_ENGINE_OK;
}

template <std::uint32_t N, std::uint32_t MaxOffset>
std::uint32_t KzSparseFirBlockBase<N, MaxOffset>::SetBank(std::uint32_t bank) {
    // Banks 0 to 3. Example: bank 2 at rate index 1 selects set 2 x 2 + 1 = 5.
    if (bank >= KZ_SPARSE_FIR_BANKS) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    bank_ = bank;
    Retune(true);
    return KZ_ENGINE_OK;
}

template <std::uint32_t N, std::uint32_t MaxOffset>
std::uint32_t KzSparseFirBlockBase<N, MaxOffset>::SetCoefficient(std::uint32_t index, float v) {
    // `index` counts from the first coefficient id: index 130 stores tap 2 of set 2. No retune is
    // needed, because the geometry's taps point into this storage and the next Run reads the new
    // value.
    coefficients_.Store(index / KZ_SPARSE_FIR_TAPS, index % KZ_SPARSE_FIR_TAPS, v);
    return KZ_ENGINE_OK;
}

template <std::uint32_t N, std::uint32_t MaxOffset>
std::uint32_t KzSparseFirBlockBase<N, MaxOffset>::SetLength(std::uint32_t length) {
    // These bounds keep `last - k` inside the 64-tap set and keep HeadOf from wrapping at length
    // 0.
    if (length < 1 || length > KZ_SPARSE_FIR_TAPS) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    length_ = length;
    Retune(true);
    return KZ_ENGINE_OK;
}

template <std::uint32_t N, std::uint32_t MaxOffset>
std::uint32_t KzSparseFirBlockBase<N, MaxOffset>::SetOffset(std::uint32_t set,
                                                            std::uint32_t offset) {
    // Any set may be changed, not only the active one, and each change still retunes.
    if (offset > MaxOffset) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    offsets_[set] = offset;
    Retune(true);
    return KZ_ENGINE_OK;
}

// Long: 63 x 32 + 64 = 2080 <= 2240 - 128. Short: 63 + 65 = 128, exactly 256 - 128.
template class KzSparseFirBlockBase<2240, 64>;
template class KzSparseFirBlockBase<256, 65>;

// ---- KzLongSparseFirBlock ----

KzLongSparseFirBlock::KzLongSparseFirBlock(const KzEngineContext* host, float* const* inputs,
                                           float* const* outputs)
    : KzSparseFirBlockBase(host, inputs, outputs) {
    // Strides start at 8, so a set's taps lie 8 samples apart until its 704 + set parameter
    // changes that.
    for (std::uint32_t& s : strides_) {
        s = kDefaultStride;
    }
    // The first geometry is built without the engine lock, because the block is not yet built.
    KzSparseFirBlockBase::Update(false);
}

const KzParamTable* KzLongSparseFirBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = kBankId,
         .kind = KzParamKind::kInteger,
         .apply = &KzParamCall<&KzLongSparseFirBlock::SetBank>},
        {.id = kCoefficientIds,
         .count = KZ_SPARSE_FIR_SETS * KZ_SPARSE_FIR_TAPS,
         .apply = &KzParamCall<&KzLongSparseFirBlock::SetCoefficient>},
        {.id = kLengthId,
         .kind = KzParamKind::kInteger,
         .apply = &KzParamCall<&KzLongSparseFirBlock::SetLength>},
        {.id = kOffsetIds,
         .count = KZ_SPARSE_FIR_SETS,
         .kind = KzParamKind::kInteger,
         .apply = &KzParamCall<&KzLongSparseFirBlock::SetOffset>},
        {.id = kSetIds,
         .count = KZ_SPARSE_FIR_SETS,
         .kind = KzParamKind::kInteger,
         .apply = &KzParamCall<&KzLongSparseFirBlock::SetStride>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows, kPolicy);
    return &kTable;
}

KzSparseFirGeometry KzLongSparseFirBlock::Geometry(std::uint32_t set) const {
    const std::uint32_t stride = strides_[set];
    // Example: length 64, stride 8, offset 0 gives head 63 x 8 = 504. Stride 0 puts every tap at
    // the offset. The output gain keeps its default of 1.
    return {coefficients_.coefficients[set], length_, stride,
            KzSparseFirGeometry::HeadOf(length_, offsets_[set], stride)};
}

void KzLongSparseFirBlock::UpdateForm() {
    // Repeats the constructor's time constant so the fade's per-frame step is derived again for
    // the current rate.
    fade_.SetTimeConstant(kFadeSeconds, kFadeTimeConstants);
}

std::uint32_t KzLongSparseFirBlock::SetStride(std::uint32_t set, std::uint32_t stride) {
    // Strides 0 to 32. With offset 64 and length 64, stride 32 gives head 2080, within kMaxHead
    // 2112.
    if (stride > kMaxStride) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    strides_[set] = stride;
    Retune(true);
    return KZ_ENGINE_OK;
}

void KzLongSparseFirBlock::Process(std::uint32_t frames) {
    // If the input or output is not connected, nothing runs and the history and fade stay as they
    // were.
    if (in[0] == nullptr || out[0] == nullptr) {
        return;
    }
    // There is no added input, so out = tap sum x gain.
    fir_.Run(geometry_, in[0], nullptr, out[0], frames, fade_);
}

// ---- KzShortSparseFirBlock ----

KzShortSparseFirBlock::KzShortSparseFirBlock(const KzEngineContext* host, float* const* inputs,
                                             float* const* outputs)
    : KzSparseFirBlockBase(host, inputs, outputs) {
    // Gains start at 1, so each set's output is unscaled until its 704 + set parameter is written.
    for (float& g : gains_) {
        g = 1.0f;
    }
    KzSparseFirBlockBase::Update(false);
}

const KzParamTable* KzShortSparseFirBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = kBankId,
         .kind = KzParamKind::kInteger,
         .apply = &KzParamCall<&KzShortSparseFirBlock::SetBank>},
        {.id = kCoefficientIds,
         .count = KZ_SPARSE_FIR_SETS * KZ_SPARSE_FIR_TAPS,
         .apply = &KzParamCall<&KzShortSparseFirBlock::SetCoefficient>},
        {.id = kLengthId,
         .kind = KzParamKind::kInteger,
         .apply = &KzParamCall<&KzShortSparseFirBlock::SetLength>},
        {.id = kOffsetIds,
         .count = KZ_SPARSE_FIR_SETS,
         .kind = KzParamKind::kInteger,
         .apply = &KzParamCall<&KzShortSparseFirBlock::SetOffset>},
        {.id = kSetIds,
         .count = KZ_SPARSE_FIR_SETS,
         .kind = KzParamKind::kDecibel,
         .range = KzParamRange::AtMost(kLargestGainDb),
         .apply = &KzParamCall<&KzShortSparseFirBlock::SetGain>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows, kPolicy);
    return &kTable;
}

KzSparseFirGeometry KzShortSparseFirBlock::Geometry(std::uint32_t set) const {
    // Contiguous taps: stride 1, so length 64 at offset 65 gives head 128, the short kMaxHead.
    // Each set carries its own output gain.
    return {coefficients_.coefficients[set], length_, 1,
            KzSparseFirGeometry::HeadOf(length_, offsets_[set], 1), gains_[set]};
}

std::uint32_t KzShortSparseFirBlock::SanitizeForm() {
    // The installed copy in geometry_ is checked too, because Process reads that copy, not gains_.
    return KzSanitizeSpan(gains_, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(geometry_.gain, KZ_ANTI_DENORMAL);
}

std::uint32_t KzShortSparseFirBlock::SetGain(std::uint32_t set, float gain) {
    // The value is stored as the table passes it, at most kLargestGainDb. The retune installs it
    // in geometry_ and restarts the fade.
    gains_[set] = gain;
    Retune(true);
    return KZ_ENGINE_OK;
}

void KzShortSparseFirBlock::Process(std::uint32_t frames) {
    // Input 1 is added to the tap sum before the gain, so both inputs and the output must be
    // connected.
    if (in[0] == nullptr || in[1] == nullptr || out[0] == nullptr) {
        return;
    }
    // out[i] = (in[1][i] + sum) x gain; out[0] may be either input.
    fir_.Run(geometry_, in[0], in[1], out[0], frames, fade_);
}

// ---- Creators (block type table) ----

KzBlock* KzCreateLongSparseFirBlock(const KzBlockCreateArgs& args) {  // 0x1000e
    // The constructor has already placed the first geometry, so the new block can process at once.
    return KzNewBlock<KzLongSparseFirBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateShortSparseFirBlock(const KzBlockCreateArgs& args) {  // 0x1000f
    return KzNewBlock<KzShortSparseFirBlock>(args.host, args.inputs, args.outputs);
}
