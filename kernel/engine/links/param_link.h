// KzParamLink: one parameter of one block driven by one to three modulation sources through a
// table (curve, two curves, step table, bilinear or trilinear grid). The link set keeps each link
// in one list per source it listens to; a source value arriving on a list is mapped through the
// table and sent to the target block's SetParam.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"

// Link kinds (the numbers of the patch stream's create-link command).
inline constexpr std::uint32_t KZ_LINK_CURVE = 0;
inline constexpr std::uint32_t KZ_LINK_DUAL_CURVE = 1;
inline constexpr std::uint32_t KZ_LINK_STEP_TABLE = 2;
inline constexpr std::uint32_t KZ_LINK_TRILINEAR = 4;
inline constexpr std::uint32_t KZ_LINK_BILINEAR = 5;

// Sources per slot.
inline constexpr std::uint32_t KZ_LINK_SOURCE_COUNT = 12;

class KzParamLink : public KzEngineObject {
  public:
    KzParamLink(std::uint32_t kind, KzBlock* target, std::uint32_t slot, KzParamId paramId,
                const std::uint32_t sources[3]);
    KzParamLink(const KzParamLink&) = delete;
    KzParamLink& operator=(const KzParamLink&) = delete;

    // 0
    virtual ~KzParamLink() = default;
    // 1: stores the 32-bit value unchanged at a point of the table; other indexes are ignored.
    virtual void SetPoint(std::uint32_t index, std::uint32_t value) = 0;
    // 2: a value from one of the sources; answers the target's answer, or 1.
    virtual std::uint32_t OnSource(std::uint32_t source, float value) = 0;
    // 3: replaces values that fail the finite-float rule by 0; answers how many.
    virtual std::uint32_t Sanitize() = 0;
    // 4: the next-link member of the list of this source (nextA for a source it does not use).
    virtual KzParamLink** Next(std::uint32_t source);
    // 5: evaluates again with the last value of source A.
    virtual std::uint32_t Reapply() { return OnSource(sourceA, valueA); }
    // 6: the target's SetParam(paramId, value); 1 without a target.
    virtual std::uint32_t SendToTarget(const float* value);

    // Number of distinct sources the kind listens to (1, 2 or 3).
    std::uint32_t SourceCountUsed() const;

    std::uint32_t kind;
    KzBlock* target;  // the block in the slot when the link was made; not owned
    std::uint32_t slot;
    KzParamId paramId;
    std::uint32_t sourceA;
    std::uint32_t sourceB;
    std::uint32_t sourceC;
    float valueA = 0.0f;
    float valueB = 0.0f;
    float valueC = 0.0f;
    KzParamLink* nextA = nullptr;
    KzParamLink* nextB = nullptr;
    KzParamLink* nextC = nullptr;
    // Which slot's lists hold the link (the slot entry's link index when it was made).
    std::uint32_t listIndex = 0;
};

// Sanitize helper for curve and grid words: one that fails the finite-float rule becomes 0
// (answer 1), else 0. Float members go through KzSanitizeValue.
inline std::uint32_t KzLinkSanitizeWord(std::uint32_t& word) {
    if (KzIsAcceptableFloatBits(word)) {
        return 0;
    }
    word = 0;
    return 1;
}

// Number of sources a link kind listens to: 2 for dual curve and bilinear, 3 for trilinear, else 1.
std::uint32_t KzLinkSourcesUsed(std::uint32_t kind);

// Curve evaluation over n points spread evenly on [0, 1]: linear interpolation in double
// precision; inputs at or beyond the ends (and NaN) give the end points.
float KzEvaluateCurve(float x, const std::uint32_t* points, std::uint32_t n);

// A link's delivery: evaluates a value and sends it to the target (OnSource or Reapply), with
// what it needs in `context`; answers the target's answer.
using KzLinkDelivery = std::uint32_t (*)(KzParamLink& link, const void* context);

// Whoever plans from the targets' answers (the variant's run order) installs this on the link
// set, which then hands it every delivery. Where the target's parameter can change the block's
// plan answers it runs the delivery and plans again under one hold of the engine lock, so that
// processing never runs the new value on the old plan; otherwise it runs it as it is, taking no
// lock. The link set knows no planner.
class KzLinkSendGate {
  public:
    virtual std::uint32_t Deliver(KzParamLink& link, KzLinkDelivery delivery,
                                  const void* context) = 0;

  protected:
    ~KzLinkSendGate() = default;
};

// Link of kind `kind` (0, 1, 2, 4 or 5), all tables zero; null for any other kind or without
// memory.
KzParamLink* KzNewParamLink(std::uint32_t kind, KzBlock* target, std::uint32_t slot,
                            KzParamId paramId, const std::uint32_t sources[3]);
