/*
 * A test engine variant, created for catalog entries 3 and 5, whose slots hold simple copy blocks
 * or blocks built by the factory on request. Init installs and enables copy blocks in slots 1 to
 * 3. Process runs each enabled slot plus the fixed slot. Command16 creates, clears, enables or
 * disables slot blocks and sets the active flag, with the message target as the slot index.
 */
#include "kernel/engine/fuzz/fuzz_variant.h"

#include <new>

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/links/link_set.h"

namespace {

// A block that accepts every parameter and writes its first output: enough to give links and
// class-2 messages a target, and a fixed slot something to run.
class FuzzCopyBlock : public KzBlock {
  public:
    // Sets only the host and the first input and output; every other bus slot keeps its default.
    FuzzCopyBlock(const KzEngineContext* ctx, float* in0, float* out0) {
        host = ctx;
        in[0] = in0;
        out[0] = out0;
    }
    void Process(std::uint32_t frames) override {
        // Scales each frame of the first input by the gain; a gain of 0.5 turns 0.8 into 0.4.
        for (std::uint32_t i = 0; i < frames; ++i) {
            out[0][i] = in[0][i] * gain_;
        }
    }
    // Keeps no state to refresh and always answers 0.
    std::uint32_t Update() override { return 0; }

  protected:
    // Id 1 the gain; every other id is accepted and ignored.
    const KzParamTable* Params() const override {
        static constexpr KzParamRow kRows[] = {
            {.id = 1, .apply = &KzParamStore<&FuzzCopyBlock::gain_>},
        };
        static constexpr KzParamTable kTable =
            KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_OK, .valueFirst = false});
        return &kTable;
    }

  private:
    // Starts at 1, so the block copies its input unchanged until parameter id 1 sets the gain.
    float gain_ = 1.0f;
};

// Bound, unbound and out-of-range ids alike.
const std::uint32_t kInputs[8] = {
    KZ_BUS_INPUT_LEFT,        KZ_BUS_INPUT_RIGHT, KZ_BUS_CHANNEL_SOURCE, KZ_BUS_CHANNEL_DRY_LEFT,
    KZ_BUS_CHANNEL_DRY_RIGHT, KZ_BUS_UNBOUND,     KZ_BUS_ID_COUNT,       KZ_BUS_INPUT_THIRD};
// Like the inputs, these mix bound ids, unbound ids and ids beyond the range (1000), so every
// block built from them meets each binding case.
const std::uint32_t kOutputs[8] = {KZ_BUS_STAGE0_LEFT,       KZ_BUS_STAGE0_RIGHT,
                                   KZ_BUS_CHANNEL_RESULT,    KZ_BUS_CHANNEL_WET_LEFT,
                                   KZ_BUS_CHANNEL_WET_RIGHT, KZ_BUS_CHANNEL_SPARE46,
                                   KZ_BUS_UNBOUND,           1000};

KzEngineVariant* CreateFuzzVariant(KzEngineBusSet* buses, const KzEngineContext* host) {
    return new (std::nothrow) KzFuzzVariant(buses, host);
}

// Every entry other than 3 and 5 stays empty.
KzEngineVariantCatalog MakeCatalog() {
    KzEngineVariantCatalog c{};
    c.create[3] = CreateFuzzVariant;
    c.create[5] = CreateFuzzVariant;
    return c;
}

}  // namespace

const KzEngineVariantCatalog& KzFuzzCatalog() {
    // Built once, on first use.
    static const KzEngineVariantCatalog catalog = MakeCatalog();
    return catalog;
}

void KzFuzzVariant::Init() {
    active_ = false;
    KzEngineVariant::Init();
    // Either may be null without memory; Command16 answers unsupported when the factory is
    // missing.
    links = new (std::nothrow) KzLinkSet(slotCount, slots);
    factory = new (std::nothrow) KzBlockFactory(buses, host);
    for (std::uint32_t slot = 1; slot < 4; ++slot) {
        InstallBlock(new (std::nothrow) FuzzCopyBlock(host, buses->Bus(KZ_BUS_INPUT_LEFT),
                                                      buses->Bus(KZ_BUS_STAGE0_LEFT)),
                     slot, 0, slot);
        if (slots != nullptr) {
            slots[slot].enabled = 1;
        }
    }
}

void KzFuzzVariant::Process(const float*, float*, float*, std::uint32_t frames) {
    for (std::uint32_t i = 0; i < slotCount; ++i) {
        // The fixed slot runs even while disabled, as long as it holds a block.
        if (slots[i].block != nullptr && (slots[i].enabled != 0 || i == kFixedSlot)) {
            slots[i].block->Process(frames);
        }
    }
}

std::uint32_t KzFuzzVariant::Command16(const KzEngineMessage* m) {
    const std::uint32_t d = KzMessageTarget(m->word);
    switch (KzMessageId(m->word)) {
        case 0: {
            if (factory == nullptr) {
                return KZ_ENGINE_ERR_UNSUPPORTED;
            }
            // No parameters and no shared line are given, so CreateBlock refuses the shared-line
            // types and the request answers unknown.
            KzBlock* block = factory->CreateBlock(m->value, kInputs, kOutputs, nullptr, nullptr);
            if (block == nullptr) {
                return KZ_ENGINE_ERR_UNKNOWN;
            }
            return InstallBlockOnRequest(block, d, m->value, d);
        }
        case 1:
            ClearSlot(d);
            return KZ_ENGINE_OK;
        case 2:
            // The flag is set by a value of 0 and cleared by any other value.
            active_ = m->value == 0;
            return KZ_ENGINE_OK;
        case 3:
            if (d >= slotCount || slots[d].block == nullptr) {
                return KZ_ENGINE_ERR_NO_VARIANT;
            }
            // A block is reset only when it goes from disabled to enabled; enabling a block that
            // is already enabled keeps its state.
            if (m->value != 0 && slots[d].enabled == 0) {
                slots[d].block->Reset();
            }
            slots[d].enabled = m->value != 0 ? 1 : 0;
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}

std::uint32_t KzFuzzVariant::SectionBase(std::uint32_t section) {
    // Section 2 gives 6 modulo kSlots; section 19 and above give 0.
    return section < 19 ? (section * 3) % kSlots : 0;
}
