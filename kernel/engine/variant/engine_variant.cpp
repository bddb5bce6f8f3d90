#include "kernel/engine/variant/engine_variant.h"

#include <cstring>
#include <new>

#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/links/link_set.h"
#include "kernel/engine/variant/patch_stream.h"
#include "shared/kz_result.h"

KzEngineVariant::KzEngineVariant(KzEngineBusSet* buses, const KzEngineContext* host)
    : host(host), buses(buses) {}

KzEngineVariant::~KzEngineVariant() {
    for (std::uint32_t i = 0; i < slotCount; ++i) {
        ClearSlot(i);
    }
    delete links;
    links = nullptr;
    // After the blocks: the factory owns the silent and scratch buffers they may be bound to.
    delete factory;
    factory = nullptr;
    delete[] slots;
}

bool KzEngineVariant::CreateLinkSet() {
    delete links;
    links = new (std::nothrow) KzLinkSet(slotCount, slots);
    return links != nullptr && links->Valid();
}

bool KzEngineVariant::CreateFactory() {
    delete factory;
    factory = new (std::nothrow) KzBlockFactory(buses, host);
    return factory != nullptr;
}

void KzEngineVariant::AddFixed(std::uint32_t slot, std::uint32_t type, const std::uint32_t* inputs,
                               const std::uint32_t* outputs, bool enabled, std::uint32_t argument) {
    if (factory == nullptr) {
        return;
    }
    KzBlock* const block = factory->CreateBlock(type, inputs, outputs, nullptr, nullptr);
    if (block == nullptr) {
        return;
    }
    if (InstallBlock(block, slot, argument != 0 ? argument : type, slot) != 0) {
        delete block;
        return;
    }
    slots[slot].enabled = enabled ? 1 : 0;
}

bool KzEngineVariant::RunSlot(std::uint32_t slot, std::uint32_t frames) {
    if (slot >= slotCount || slots[slot].enabled == 0 || slots[slot].block == nullptr) {
        return false;
    }
    slots[slot].block->Process(frames);
    return true;
}

void KzEngineVariant::RunSlotBlock(std::uint32_t slot, std::uint32_t frames) {
    if (slot < slotCount && slots[slot].block != nullptr) {
        slots[slot].block->Process(frames);
    }
}

void KzEngineVariant::SilenceBus(std::uint32_t id, std::uint32_t frames) {
    const std::uint32_t n = frames < KZ_BLOCK_FRAMES ? frames : KZ_BLOCK_FRAMES;
    if (float* bus = buses != nullptr ? buses->Bus(id) : nullptr) {
        std::memset(bus, 0, n * sizeof(float));
    }
}

void KzEngineVariant::SilenceWhileEmpty(std::uint32_t slot,
                                        const std::uint32_t (&outputs)[KZ_BLOCK_BUSES],
                                        std::uint32_t frames) {
    if (slot < slotCount && slots[slot].block != nullptr) {
        return;
    }
    for (const std::uint32_t id : outputs) {
        SilenceBus(id, frames);
    }
}

void KzEngineVariant::ResetBlock(std::uint32_t slot) {
    if (slot < slotCount && slots[slot].block != nullptr) {
        slots[slot].block->Reset();
    }
}

void KzEngineVariant::SwitchBlock(KzVariantSlot& entry, bool on) {
    const std::uint8_t flag = on ? 1 : 0;
    entry.enabled = entry.block->SetEnabled(flag) == KZ_ENGINE_ERR_UNSUPPORTED ? flag : 1;
}

void KzEngineVariant::RunEnabledSlots(std::uint32_t frames) {
    for (std::uint32_t s = 0; s < slotCount; ++s) {
        RunSlot(s, frames);
    }
}

void KzEngineVariant::RunFullGraphOrCopies(std::uint32_t frames, std::uint32_t copyA,
                                           std::uint32_t copyB, std::uint32_t stageWriter) {
    if (slotCount == 0) {
        return;
    }
    bool stageWritten = false;
    if (slots[0].enabled != 0) {
        for (std::uint32_t s = 1; s < slotCount; ++s) {
            const bool ran = RunSlot(s, frames);
            stageWritten = stageWritten || (ran && s == stageWriter);
        }
    } else {
        RunSlotBlock(copyA, frames);
        RunSlotBlock(copyB, frames);
    }
    if (!stageWritten) {
        // The last output stage scales 37/38 in place on every block: left alone they would
        // repeat (or, above unity stage gain, grow) the writer's last block.
        SilenceBus(KZ_BUS_STAGE3_LEFT, frames);
        SilenceBus(KZ_BUS_STAGE3_RIGHT, frames);
    }
}

void KzEngineVariant::Init() {
    const std::uint32_t count = SlotCount();
    delete[] slots;
    slots = nullptr;
    slotCount = 0;
    if (count == 0) {
        return;
    }
    slots = new (std::nothrow) KzVariantSlot[count];
    if (slots == nullptr) {
        return;  // every slot operation then does nothing
    }
    slotCount = count;
    for (std::uint32_t i = 0; i < count; ++i) {
        slots[i] = KzVariantSlot{nullptr, 0, 0, i};
    }
}

void KzEngineVariant::Reset() {
    for (std::uint32_t i = 0; i < slotCount; ++i) {
        if (slots[i].block != nullptr) {
            slots[i].block->Reset();
        }
    }
}

std::uint32_t KzEngineVariant::Sanitize() {
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < slotCount; ++i) {
        if (slots[i].block != nullptr) {
            count += slots[i].block->Sanitize();
        }
    }
    return count;
}

std::uint32_t KzEngineVariant::DispatchClassMessage(std::uint32_t word, std::uint32_t value) {
    const std::uint32_t slotIndex = KzMessageId(word);
    switch (KzMessageClass(word)) {
        case KZ_ENGINE_CLASS_BLOCK_PARAM: {
            if (slotIndex >= slotCount || slots[slotIndex].block == nullptr) {
                return KZ_ENGINE_ERR_UNSUPPORTED;
            }
            const std::uint32_t v = value;
            return slots[slotIndex].block->SetParam(KzMessageTarget(word), &v);
        }
        case KZ_ENGINE_CLASS_SOURCE:
            if (!KzIsAcceptableFloatBits(value)) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            if (links == nullptr) {
                return KZ_ENGINE_ERR_NO_VARIANT;
            }
            // Out-of-range slots and sources are ignored by the link set (answer 0).
            links->SetSourceValue(slotIndex, KzMessageTarget(word), KzFloatFromBits(value));
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}

std::uint32_t KzEngineVariant::HandleMessage16(const KzEngineMessage* message) {
    if (message == nullptr || message->word < KZ_ENGINE_VARIANT_WORD_MIN) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    if (KzMessageClass(message->word) == KZ_ENGINE_CLASS_VARIANT) {
        KzEngineMessage copy = *message;
        return Command16(&copy);
    }
    return DispatchClassMessage(message->word, message->value);
}

std::uint32_t KzEngineVariant::HandleMessage64(KzPackedEngineMessage message) {
    const std::uint32_t word = KzPackedWord(message);
    if (word < KZ_ENGINE_VARIANT_WORD_MIN) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    if (KzMessageClass(word) == KZ_ENGINE_CLASS_VARIANT) {
        return Command64(message);
    }
    return DispatchClassMessage(word, KzPackedValue(message));
}

std::uint32_t KzEngineVariant::Update() {
    std::uint32_t result = 0;
    for (std::uint32_t i = 0; i < slotCount; ++i) {
        if (slots[i].block != nullptr && slots[i].block->Update() == 1) {
            result = 1;
        }
    }
    return result;
}

void KzEngineVariant::ProcessSlots(std::uint32_t /*frames*/) {}

void KzEngineVariant::Process(const float* /*input*/, float* /*left*/, float* /*right*/,
                              std::uint32_t /*frames*/) {}

bool KzEngineVariant::IsActive() {
    return false;
}

// Hands the decoded patch commands to the variant.
class KzVariantPatchSink : public KzPatchSink {
  public:
    explicit KzVariantPatchSink(KzEngineVariant& variant) : variant_(variant) {}
    bool ExecutePatchCommand(const KzPatchCommand& command) override {
        return variant_.ExecutePatchCommand(command);
    }
    std::uint32_t SelectPatchSection(std::uint32_t section) override {
        return variant_.SelectPatchSection(section);
    }

  private:
    KzEngineVariant& variant_;
};

std::uint32_t KzEngineVariant::ApplyPatchStream(std::uint32_t baseSlot, const std::uint8_t* stream,
                                                std::uint32_t length, std::uint8_t paired) {
    KzVariantPatchSink sink(*this);
    return KzApplyPatchStream(sink, baseSlot, stream, length, paired != 0);
}

std::uint32_t KzEngineVariant::DataMessage(std::uint32_t listWord, const std::uint8_t* payload,
                                           std::uint32_t length) {
    if (KzMessageClass(listWord) != KZ_ENGINE_CLASS_VARIANT) {
        return KZ_ENGINE_ERR_NO_VARIANT;
    }
    const std::uint32_t subId = KzMessageId(listWord);
    if (subId != 3 && subId != 4) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    return ApplyPatchStream(KzMessageTarget(listWord), payload, length, subId == 4 ? 1 : 0);
}

namespace {

std::uint32_t ReadU32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

}  // namespace

std::uint32_t KzEngineVariant::DataMessage16(const std::uint8_t* list, std::uint32_t size) {
    constexpr std::uint32_t kHeader = 16;
    if (list == nullptr || size < kHeader) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    const std::uint32_t length = ReadU32(list + 8);
    if (length > size - kHeader) {
        return KZ_ENGINE_ERR_BAD_VALUE;  // the stated length runs past what was received
    }
    return DataMessage(ReadU32(list), list + kHeader, length);
}

std::uint32_t KzEngineVariant::DataMessage64(const std::uint8_t* list, std::uint32_t size) {
    constexpr std::uint32_t kHeader = 8;
    if (list == nullptr || size < kHeader) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    const std::uint32_t length = ReadU32(list + 4);
    if (length > size - kHeader) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    return DataMessage(ReadU32(list), list + kHeader, length);
}

std::uint32_t KzEngineVariant::ReadMeters(KzMeterEntry* /*record*/, std::uint32_t /*entries*/) {
    return 0;
}

std::uint32_t KzEngineVariant::ReadSlotMeters(std::uint32_t slot, KzMeterEntry* record,
                                              std::uint32_t entries) {
    KzBlock* const source = slot < slotCount ? slots[slot].block : nullptr;
    if (source == nullptr) {
        return KZ_E_NO_METER_SOURCE;
    }
    return source->ReadData(record, entries);
}

std::uint32_t KzEngineVariant::Command16(const KzEngineMessage* /*message*/) {
    return KZ_ENGINE_ERR_UNSUPPORTED;
}

std::uint32_t KzEngineVariant::Command64(KzPackedEngineMessage message) {
    const KzEngineMessage unpacked = KzUnpackMessage(message);
    return Command16(&unpacked);
}

std::uint32_t KzEngineVariant::SlotCount() {
    return 0;
}

std::uint32_t KzEngineVariant::SectionBase(std::uint32_t /*section*/) {
    return 0;
}

std::uint32_t KzEngineVariant::InstallBlock(KzBlock* block, std::uint32_t slot,
                                            std::uint32_t argument, std::uint32_t linkIndex) {
    if (block == nullptr) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    if (slots == nullptr) {
        // No slot table: the variant cannot keep the block, and the caller believes it handed
        // ownership over, so it ends here.
        if (slot < SlotCount()) {
            delete block;
            return 0;
        }
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    if (slot >= slotCount) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    ClearSlot(slot);
    // A link index names the slot whose link lists serve this one; one out of range would send
    // the link set outside its lists, so the slot then serves itself.
    const std::uint32_t lists = linkIndex < slotCount ? linkIndex : slot;
    {
        KzEngineLockGuard lock(host, 0);
        slots[slot] = KzVariantSlot{block, 0, argument, lists};
    }
    return 0;
}

void KzEngineVariant::ClearSlot(std::uint32_t slot) {
    if (slot >= slotCount) {
        return;
    }
    // Links point at the slot's block: they go first, so that no link outlives it.
    if (links != nullptr) {
        links->RemoveSlotLinks(slot);
    }
    KzBlock* const block = slots[slot].block;
    if (block != nullptr) {
        // Processing may run on another processor: empty the slot under the engine lock.
        {
            KzEngineLockGuard lock(host, 0);
            slots[slot].block = nullptr;
            slots[slot].enabled = 0;
            slots[slot].argument = 0;
        }
        delete block;
    }
}

std::uint32_t KzEngineVariant::InstallBlockOnRequest(KzBlock* block, std::uint32_t slot,
                                                     std::uint32_t argument,
                                                     std::uint32_t linkIndex) {
    if (block == nullptr) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    if (slot >= slotCount) {
        delete block;
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    return InstallBlock(block, slot, argument, linkIndex);
}
