/*
 * Decodes a received message list. A first word of KZ_ENGINE_VARIANT_WORD_MIN or more goes to the
 * active variant's data handler; otherwise the word's message id chooses between running each
 * contained message through the engine and loading a notch bank. Every word and record is copied
 * out with memcpy, so the list needs no alignment.
 */
#include "kernel/engine/engine_message_list.h"

#include <cstring>

#include "kernel/engine/tone_engine.h"

namespace {

std::uint32_t ReadU32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Kind 1: the items, each copied out of the (possibly unaligned) request first.
std::uint32_t ExecuteMessages(KzToneEngine& engine, const std::uint8_t* items,
                              std::uint32_t available, std::uint32_t count, bool packed) {
    const std::uint32_t itemSize = packed ? sizeof(KzPackedEngineMessage) : sizeof(KzEngineMessage);
    // Dividing instead of multiplying count by itemSize means a huge count cannot overflow; for
    // example, 40 bytes of 16-byte items allow at most 2.
    if (count > available / itemSize) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    std::uint32_t result = KZ_ENGINE_OK;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* item = items + static_cast<std::size_t>(i) * itemSize;
        if (packed) {
            KzPackedEngineMessage m;
            std::memcpy(&m, item, sizeof(m));
            // Every message runs even when an earlier one failed, and result is overwritten each
            // time, so only the last answer reaches the caller.
            result = engine.HandlePackedMessage(m);
        } else {
            KzEngineMessage m;
            std::memcpy(&m, item, sizeof(m));
            result = engine.HandleMessage(&m);
        }
    }
    return result;
}

}  // namespace

std::uint32_t KzExecuteMessageList(KzToneEngine& engine, const void* list, std::uint32_t size,
                                   bool packed) {
    const std::uint32_t header = packed ? KZ_MESSAGE_LIST_HEADER8 : KZ_MESSAGE_LIST_HEADER16;
    if (list == nullptr || size < header) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(list);
    const std::uint32_t word = ReadU32(bytes);
    if (word >= KZ_ENGINE_VARIANT_WORD_MIN) {
        KzEngineVariant* const variant = engine.activeVariant();
        if (variant == nullptr) {
            return KZ_ENGINE_ERR_NO_VARIANT;
        }
        // The variant checks the stream length against `size` itself.
        return packed ? variant->DataMessage64(bytes, size) : variant->DataMessage16(bytes, size);
    }
    // The count sits at offset 4 in the packed header and at offset 8 in the 16-byte header, and
    // it is read only after size has been checked to cover the header.
    const std::uint32_t count = ReadU32(bytes + (packed ? 4 : 8));
    const std::uint8_t* payload = bytes + header;
    const std::uint32_t available = size - header;
    switch (KzMessageId(word)) {
        case KZ_LIST_KIND_MESSAGES:
            return ExecuteMessages(engine, payload, available, count, packed);
        case KZ_LIST_KIND_NOTCH_BANK:
            // Kind 2: {u32 n; n pairs of (f32 frequency, f32 Q)}; the engine checks that the n
            // bands fit in what the request holds.
            return engine.LoadNotchBank(payload, available);
        default:
            return KZ_ENGINE_OK;
    }
}
