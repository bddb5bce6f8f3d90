/*
 * Stores an owned copy of each text under its id; every change sets the changed flag.
 */
#include "applib/docs/kz_metadata.h"

#include <cstring>
#include <memory>

void KzMetaDataObject::Set(std::uint32_t id, const char* text) {
    // The copy is made first and held by the unique_ptr until the map owns it, so it is freed if
    // Insert throws.
    std::unique_ptr<char[]> copy;
    if (text != nullptr) {
        const std::size_t n = std::strlen(text) + 1;
        copy.reset(new char[n]);
        std::memcpy(copy.get(), text, n);
    }
    if (auto* found = texts_.Find(id)) {
        delete[] found->value;
        found->value = copy.release();
    } else {
        texts_.Insert(id, copy.get());
        copy.release();
    }
    changed_ = true;
}

const char* KzMetaDataObject::Get(std::uint32_t id) const {
    const auto* found = texts_.Find(id);
    return found != nullptr ? found->value : nullptr;
}

void KzMetaDataObject::Clear() {
    // Erase returns the next node; each text is freed before its node is removed.
    for (auto* node = texts_.First(); node != nullptr;) {
        delete[] node->value;
        node = texts_.Erase(node);
    }
    changed_ = true;
}
