/*
 * Builds, copies and frees event records that own up to three heap texts and one byte block. Every
 * copy makes fresh allocations, so two records never share a text or a block. Empty is the one
 * place that frees them. Copy construction and assignment both go through CopyData, which leaves
 * stamp alone, so a copied record starts with stamp 0.
 */
#include "applib/app/kz_taliq_event.h"

#include <cstring>
#include <memory>

namespace {

KzStringEx* CopyText(const KzStringEx* text) {
    return text != nullptr ? new KzStringEx(*text) : nullptr;
}

}  // namespace

KzTaliqEventQItem::KzTaliqEventQItem(std::uint32_t code, std::int32_t a, std::int32_t b,
                                     std::int32_t c, float x, float y, std::int32_t d,
                                     const KzStringEx* text1, const KzStringEx* text2,
                                     const KzStringEx* text3, std::int32_t target) {
    event.code = code;
    event.a = a;
    event.b = b;
    event.c = c;
    event.x = x;
    event.y = y;
    event.d = d;
    event.target = target;
    // A throwing constructor runs no destructor, so Empty frees the texts already copied before
    // the exception is passed on.
    try {
        event.text1 = CopyText(text1);
        event.text2 = CopyText(text2);
        event.text3 = CopyText(text3);
    } catch (...) {
        Empty();
        throw;
    }
}

KzTaliqEventQItem::KzTaliqEventQItem(const KzTaliqEventQItem& other) {
    CopyData(other);
}

KzTaliqEventQItem& KzTaliqEventQItem::operator=(const KzTaliqEventQItem& other) {
    if (this != &other) {
        CopyData(other);
    }
    return *this;
}

KzTaliqEventQItem::~KzTaliqEventQItem() {
    Empty();
}

void KzTaliqEventQItem::CopyData(const KzTaliqEventQItem& other) {
    // A self-copy has to stop here, because Empty below would reset the very fields that the
    // struct copy then reads.
    if (this == &other) {
        return;
    }
    // Copies first, so that a failed copy leaves this record as it was.
    std::unique_ptr<KzStringEx> t1(CopyText(other.event.text1));
    std::unique_ptr<KzStringEx> t2(CopyText(other.event.text2));
    std::unique_ptr<KzStringEx> t3(CopyText(other.event.text3));
    std::unique_ptr<std::uint8_t[]> block;
    // A null block or a zero length gives no block and blockLength 0, even when the other record's
    // length was nonzero.
    if (other.event.block != nullptr && other.event.blockLength != 0) {
        block.reset(new std::uint8_t[other.event.blockLength]);
        std::memcpy(block.get(), other.event.block, other.event.blockLength);
    }
    Empty();
    event = other.event;
    event.text1 = t1.release();
    event.text2 = t2.release();
    event.text3 = t3.release();
    event.blockLength = block != nullptr ? other.event.blockLength : 0;
    event.block = block.release();
}

void KzTaliqEventQItem::Empty() {
    delete event.text1;
    delete event.text2;
    delete event.text3;
    delete[] event.block;
    event = _KzEVENT{};
}

// The new copy is made before the old block is freed. The record's own block can therefore be
// passed in, and a failing new leaves the old block in place.
void KzTaliqEventQItem::SetBlock(const std::uint8_t* bytes, std::uint32_t length) {
    std::uint8_t* copy = nullptr;
    if (bytes != nullptr && length != 0) {
        copy = new std::uint8_t[length];
        std::memcpy(copy, bytes, length);
    }
    delete[] event.block;
    event.block = copy;
    event.blockLength = copy != nullptr ? length : 0;
}
