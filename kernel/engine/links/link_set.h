// KzLinkSet: the parameter links of one engine variant. For every slot it keeps twelve lists, one
// per modulation source; a link is a member of the list of each source it listens to, in the
// lists of the slot entry's link index (so several slots can share one set of sources).
//
// Links are created, shaped, fed and removed from the thread that delivers engine messages. A
// link holds a pointer to its target block, so the variant removes a slot's links before it
// deletes the slot's block (KzLinkSet::RemoveSlotLinks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/engine/links/param_link.h"
#include "kernel/engine/memory/engine_object.h"
#include "kernel/engine/variant/engine_variant.h"

class KzLinkSet : public KzEngineObject {
  public:
    // Lists for slotCount slots over the variant's slot table (not owned). Without memory for
    // the lists the set holds no link (Valid() is false) and every operation does nothing.
    KzLinkSet(std::uint32_t slotCount, KzVariantSlot* slots);
    ~KzLinkSet();
    KzLinkSet(const KzLinkSet&) = delete;
    KzLinkSet& operator=(const KzLinkSet&) = delete;

    bool Valid() const { return heads_ != nullptr; }
    // Every value a link sends from now on goes through `gate` (not owned; null: straight to
    // the target).
    void SetSendGate(KzLinkSendGate* gate) { gate_ = gate; }
    std::uint32_t SlotCount() const { return slotCount_; }
    std::uint32_t SourceCount() const { return KZ_LINK_SOURCE_COUNT; }

    // A link of `kind` on a parameter of the slot's current block, appended to the list of each
    // source it uses (a source named twice is entered once). Sources of 12 or more are skipped;
    // a link none of whose sources is below 12 is refused, since no source could ever reach it.
    // Nothing for a slot out of range, an unknown kind or no memory. Answers the new link or
    // null.
    KzParamLink* CreateLink(std::uint32_t slot, KzParamId paramId, std::uint32_t kind,
                            const std::uint32_t sources[3]);
    // SetPoint on the first link of this slot and parameter (the slot's lists searched from
    // source 0), then Reapply when asked. Nothing when there is none.
    void ShapeLink(std::uint32_t slot, KzParamId paramId, std::uint32_t pointIndex,
                   std::uint32_t value, bool reapply);
    // OnSource(source, value) on every link of the slot's list for that source, in list order.
    void SetSourceValue(std::uint32_t slot, std::uint32_t source, float value);
    // Unlinks every link of this slot and parameter from all its lists and deletes each once.
    void RemoveLink(std::uint32_t slot, KzParamId paramId);
    // Removes every link made on this slot.
    void RemoveSlotLinks(std::uint32_t slot);

    // The head of one list (for inspection); null when out of range or empty.
    KzParamLink* ListHead(std::uint32_t listSlot, std::uint32_t source) const;
    // Number of links in all lists of the set, each counted once.
    std::uint32_t LinkCount() const;

  private:
    // Index of the lists that serve a slot: its entry's link index when that is in range.
    std::uint32_t ListIndexOf(std::uint32_t slot) const;
    KzParamLink** Head(std::uint32_t listIndex, std::uint32_t source) const {
        return &heads_[listIndex * KZ_LINK_SOURCE_COUNT + source];
    }
    // The distinct valid sources of a link (up to 3); answers their number.
    static std::uint32_t ListedSources(const KzParamLink& link, std::uint32_t out[3]);
    // Takes the link out of every list it is in (it is not deleted).
    void Detach(KzParamLink* link);
    // Detaches and deletes the link, and counts it off its slot.
    void Free(KzParamLink* link);
    // Whether any link is made on the slot (false out of range).
    bool HasLinksOn(std::uint32_t slot) const {
        return Valid() && slot < slotCount_ && slotLinks_[slot] != 0;
    }
    // OnSource(source, value), or Reapply where `reapply`, through the gate where there is one.
    std::uint32_t Deliver(KzParamLink& link, std::uint32_t source, float value, bool reapply);
    // First link anywhere in the set that matches; null when none.
    template <typename Match>
    KzParamLink* Find(Match match) const;

    // One list a source of each slot.
    std::size_t ListCount() const {
        return static_cast<std::size_t>(slotCount_) * KZ_LINK_SOURCE_COUNT;
    }

    std::uint32_t slotCount_;
    KzVariantSlot* slots_;
    KzParamLink** heads_ = nullptr;
    std::uint32_t* slotLinks_ =
        nullptr;  // per slot, the links made on it (whatever lists hold them)
    KzLinkSendGate* gate_ = nullptr;
};
