/*
 * Keeps a set's parameter links in intrusive singly linked lists, one for each pair of list index
 * and source. Each link is threaded onto the list of every distinct source it uses, through its
 * own Next pointer for that source, and slotLinks_ counts the links made on each target slot.
 * Source values and reshapes walk these lists and reach each link through Deliver, which goes
 * through the gate when one is set. A link's list index is fixed from its slot's linkIndex when it
 * is created, which is why removal by slot searches every list.
 */
#include "kernel/engine/links/link_set.h"

#include <algorithm>

#include "kernel/engine/memory/engine_array.h"

namespace {

// One delivery packed as the opaque context that the gate hands back to DeliverNow.
struct Delivery {
    std::uint32_t source;
    float value;
    bool reapply;
};

std::uint32_t DeliverNow(KzParamLink& link, const void* context) {
    const Delivery& d = *static_cast<const Delivery*>(context);
    return d.reapply ? link.Reapply() : link.OnSource(d.source, d.value);
}

}  // namespace

// If either allocation fails, or there are no slots, the set keeps no arrays and 0 slots.
KzLinkSet::KzLinkSet(std::uint32_t slotCount, KzVariantSlot* slots)
    : slotCount_(slotCount), slots_(slots) {
    if (slotCount_ != 0) {
        heads_ = KzEngineNewArray<KzParamLink*>(ListCount());
        slotLinks_ = KzEngineNewArray<std::uint32_t>(slotCount_);
    }
    if (heads_ != nullptr && slotLinks_ != nullptr) {
        std::fill_n(heads_, ListCount(), nullptr);
        std::fill_n(slotLinks_, slotCount_, 0u);
    } else {
        KzEngineDeleteArray(heads_, ListCount());
        KzEngineDeleteArray(slotLinks_, slotCount_);
        heads_ = nullptr;
        slotLinks_ = nullptr;
        slotCount_ = 0;
    }
}

KzLinkSet::~KzLinkSet() {
    // Every link is on the list of each source it uses: taking each list's first link off all of
    // its lists until every list is empty frees each link once, in one pass over the lists. The
    // pass ends with the last link: a variant's twelve lists a slot are mostly empty.
    const std::size_t lists = ListCount();
    // The total of the per-slot counts is the number of links still to free.
    std::size_t left = 0;
    for (std::uint32_t slot = 0; slotLinks_ != nullptr && slot < slotCount_; ++slot) {
        left += slotLinks_[slot];
    }
    for (std::size_t i = 0; heads_ != nullptr && left != 0 && i < lists; ++i) {
        // Free unlinks the link from every list it is on, so this head advances until the list is
        // empty.
        while (KzParamLink* link = heads_[i]) {
            Free(link);
            --left;
        }
    }
    KzEngineDeleteArray(heads_, lists);
    KzEngineDeleteArray(slotLinks_, slotCount_);
}

std::uint32_t KzLinkSet::ListIndexOf(std::uint32_t slot) const {
    // A linkIndex outside the set falls back to the slot's own list. For example, with 4 slots,
    // slot 3 with linkIndex 7 uses list 3.
    const std::uint32_t index = slots_ != nullptr ? slots_[slot].linkIndex : slot;
    return index < slotCount_ ? index : slot;
}

// Only the first SourceCountUsed sources are read, out-of-range ones are dropped and duplicates
// appear once. For example, sources 2, 2 and 5 give 2 and 5, so n = 2.
std::uint32_t KzLinkSet::ListedSources(const KzParamLink& link, std::uint32_t out[3]) {
    const std::uint32_t all[3] = {link.sourceA, link.sourceB, link.sourceC};
    const std::uint32_t used = link.SourceCountUsed();
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < used; ++i) {
        const std::uint32_t s = all[i];
        if (s >= KZ_LINK_SOURCE_COUNT) {
            continue;
        }
        bool seen = false;
        for (std::uint32_t j = 0; j < n; ++j) {
            seen = seen || out[j] == s;
        }
        if (!seen) {
            out[n++] = s;
        }
    }
    return n;
}

KzParamLink* KzLinkSet::CreateLink(std::uint32_t slot, KzParamId paramId, std::uint32_t kind,
                                   const std::uint32_t sources[3]) {
    if (!Valid() || slot >= slotCount_ || sources == nullptr) {
        return nullptr;
    }
    // Without a slot table the link is made with a null target.
    KzBlock* const target = slots_ != nullptr ? slots_[slot].block : nullptr;
    KzParamLink* const link = KzNewParamLink(kind, target, slot, paramId, sources);
    if (link == nullptr) {
        return nullptr;
    }
    std::uint32_t listed[3];
    const std::uint32_t n = ListedSources(*link, listed);
    if (n == 0) {
        // In no list, nothing could reach or free it.
        delete link;
        return nullptr;
    }
    link->listIndex = ListIndexOf(slot);
    for (std::uint32_t i = 0; i < n; ++i) {
        // Links are appended at the tail, so deliveries reach them in creation order.
        KzParamLink** at = Head(link->listIndex, listed[i]);
        while (*at != nullptr) {
            at = (*at)->Next(listed[i]);
        }
        *at = link;
        *link->Next(listed[i]) = nullptr;
    }
    // The count is kept per slot, not per list index, and Free undoes it through link->slot.
    ++slotLinks_[slot];
    return link;
}

void KzLinkSet::Detach(KzParamLink* link) {
    std::uint32_t listed[3];
    const std::uint32_t n = ListedSources(*link, listed);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t source = listed[i];
        // Walking through pointers to the next-links lets the head and a middle link be unlinked
        // the same way.
        for (KzParamLink** at = Head(link->listIndex, source); *at != nullptr;
             at = (*at)->Next(source)) {
            if (*at == link) {
                *at = *link->Next(source);
                break;
            }
        }
        *link->Next(source) = nullptr;
    }
}

void KzLinkSet::Free(KzParamLink* link) {
    Detach(link);
    --slotLinks_[link->slot];
    delete link;
}

template <typename Match>
KzParamLink* KzLinkSet::Find(Match match) const {
    if (!Valid()) {
        return nullptr;
    }
    // Lists are searched in index order and then source order; the first match wins.
    for (std::uint32_t list = 0; list < slotCount_; ++list) {
        for (std::uint32_t source = 0; source < KZ_LINK_SOURCE_COUNT; ++source) {
            for (KzParamLink* link = *Head(list, source); link != nullptr;
                 link = *link->Next(source)) {
                if (match(*link)) {
                    return link;
                }
            }
        }
    }
    return nullptr;
}

void KzLinkSet::ShapeLink(std::uint32_t slot, KzParamId paramId, std::uint32_t pointIndex,
                          std::uint32_t value, bool reapply) {
    if (!Valid() || slot >= slotCount_) {
        return;
    }
    const std::uint32_t list = ListIndexOf(slot);
    // Only the lists of the slot's current list index are searched, and only the first link
    // matching both slot and paramId is reshaped.
    for (std::uint32_t source = 0; source < KZ_LINK_SOURCE_COUNT; ++source) {
        for (KzParamLink* link = *Head(list, source); link != nullptr; link = *link->Next(source)) {
            if (link->slot == slot && link->paramId == paramId) {
                link->SetPoint(pointIndex, value);
                if (reapply) {
                    // With the reapply flag, DeliverNow calls Reapply and ignores the source and
                    // value.
                    Deliver(*link, 0, 0.0f, true);
                }
                return;
            }
        }
    }
}

void KzLinkSet::SetSourceValue(std::uint32_t slot, std::uint32_t source, float value) {
    if (!Valid() || slot >= slotCount_ || source >= KZ_LINK_SOURCE_COUNT) {
        return;
    }
    for (KzParamLink* link = *Head(ListIndexOf(slot), source); link != nullptr;
         link = *link->Next(source)) {
        Deliver(*link, source, value, false);
    }
}

std::uint32_t KzLinkSet::Deliver(KzParamLink& link, std::uint32_t source, float value,
                                 bool reapply) {
    const Delivery d{source, value, reapply};
    // The gate gets the callback and the context and decides when the delivery runs; its answer is
    // passed back.
    return gate_ != nullptr ? gate_->Deliver(link, &DeliverNow, &d) : DeliverNow(link, &d);
}

void KzLinkSet::RemoveLink(std::uint32_t slot, KzParamId paramId) {
    if (!HasLinksOn(slot)) {
        return;
    }
    // Each search starts over because Free changes the lists; every pass removes one link, so the
    // loop ends once none matches.
    while (KzParamLink* link = Find([slot, paramId](const KzParamLink& l) {
               return l.slot == slot && l.paramId == paramId;
           })) {
        Free(link);
    }
}

void KzLinkSet::RemoveSlotLinks(std::uint32_t slot) {
    // Every list of the set is searched, not only those of the slot's current link index: a
    // link must never outlive the block it points at. A slot with no link made on it (every
    // slot a variant fills while it is built) is not searched for: the search walks every list
    // of the set, once for each block installed.
    while (HasLinksOn(slot)) {
        // If the count says links remain but none is found, the loop stops instead of repeating.
        KzParamLink* link = Find([slot](const KzParamLink& l) { return l.slot == slot; });
        if (link == nullptr) {
            return;
        }
        Free(link);
    }
}

KzParamLink* KzLinkSet::ListHead(std::uint32_t listSlot, std::uint32_t source) const {
    if (!Valid() || listSlot >= slotCount_ || source >= KZ_LINK_SOURCE_COUNT) {
        return nullptr;
    }
    return *Head(listSlot, source);
}

std::uint32_t KzLinkSet::LinkCount() const {
    if (!Valid()) {
        return 0;
    }
    std::uint32_t count = 0;
    for (std::uint32_t list = 0; list < slotCount_; ++list) {
        for (std::uint32_t source = 0; source < KZ_LINK_SOURCE_COUNT; ++source) {
            for (KzParamLink* link = *Head(list, source); link != nullptr;
                 link = *link->Next(source)) {
                // Count a link only in the list of its first listed source.
                std::uint32_t listed[3];
                ListedSources(*link, listed);
                // A link with sources 2 and 5 is on both lists but is counted only while walking
                // list 2.
                count += listed[0] == source ? 1 : 0;
            }
        }
    }
    return count;
}
