/*
 * Runs input samples through a notch filter bank built from a band payload and mixes the removed
 * part back in by level. LoadNotchBank checks and copies the payload, Build turns it into
 * coefficients and a bank at the current Rate(), and Install swaps them in under the engine lock,
 * freeing the old set afterwards. Update rebuilds from the stored copy. ProcessInput runs only
 * while a bank is installed and EnableNotchBank has turned it on.
 */
#include "kernel/engine/input/input_stage_block.h"

#include <cmath>
#include <cstring>

#include "kernel/engine/memory/engine_array.h"

namespace {

// Payload layout: a 4-byte band count, then 8 bytes per band, frequency then q, both floats.
constexpr std::uint32_t kHeaderBytes = 4;
constexpr std::uint32_t kBandBytes = 8;
// The removed part counts as small below this share of the notched level.
constexpr float kRemovedShare = 0.0625f;
// The notched level at which the mix target reaches 1 (1/512).
constexpr float kQuietScale = 512.0f;

// Reads through memcpy, so the payload needs no alignment; callers first check that at least
// kHeaderBytes are present.
std::uint32_t BandCount(const std::uint8_t* payload) {
    std::uint32_t n;
    std::memcpy(&n, payload, sizeof n);
    return n;
}

// Band 2, for example, starts at byte 4 + 2 * 8 = 20.
KzNotchBand Band(const std::uint8_t* payload, std::uint32_t index) {
    KzNotchBand band;
    const std::uint8_t* p = payload + kHeaderBytes + static_cast<std::size_t>(index) * kBandBytes;
    std::memcpy(&band.frequency, p, sizeof(float));
    std::memcpy(&band.q, p + sizeof(float), sizeof(float));
    return band;
}

}  // namespace

// Notching is switched off before the bank and its memory go.
KzInputStageBlock::~KzInputStageBlock() {
    notchEnabled_ = 0;
    FreeNotchMemory(bank_, coefficients_, payload_, payloadBytes_);
}

std::size_t KzInputStageBlock::CoefficientCount(std::uint32_t bands) {
    return KZ_NOTCH_COEFFICIENTS_PER_BAND * static_cast<std::size_t>(bands) + 1;
}

// The coefficient array's size comes from the bank's band count, so the coefficients must be freed
// before the bank is deleted.
void KzInputStageBlock::FreeNotchMemory(KzNotchFilterBank* bank, float* coefficients,
                                        std::uint8_t* payload, std::uint32_t payloadBytes) {
    // The coefficients are the bank's: one is never kept without the other.
    KzEngineDeleteArray(coefficients, bank != nullptr ? CoefficientCount(bank->bandCount()) : 0);
    delete bank;
    KzEngineDeleteArray(payload, payloadBytes);
}

void KzInputStageBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    notchedLevel_.SetHost(ctx);
    removedLevel_.SetHost(ctx);
    mixFollower_.SetHost(ctx);
}

void KzInputStageBlock::Reset() {
    notchedLevel_.SetFrequency(kLevelFollowerHz);
    removedLevel_.SetFrequency(kLevelFollowerHz);
    mixFollower_.SetFrequency(kMixFollowerHz);
    notchedLevel_.Reset();
    removedLevel_.Reset();
    mixFollower_.Reset();
    if (bank_ != nullptr) {
        bank_->Clear();
    }
}

std::uint32_t KzInputStageBlock::Sanitize() {
    std::uint32_t replaced =
        notchedLevel_.Sanitize() + removedLevel_.Sanitize() + mixFollower_.Sanitize();
    if (bank_ != nullptr) {
        replaced += bank_->Sanitize();
    }
    return replaced;
}

// Rebuilds the bank at the current rate from the stored payload. Install keeps that payload
// because it is the same pointer. Answers 1 when no bank results, which also disables notching.
std::uint32_t KzInputStageBlock::Update() {
    SetHost(host);
    notchedLevel_.SetFrequency(kLevelFollowerHz);
    removedLevel_.SetFrequency(kLevelFollowerHz);
    if (payload_ == nullptr) {
        return 0;
    }
    bool malformed = false;
    const Built built = Build(payload_, malformed);
    Install(built, payload_, payloadBytes_);
    return built.bank != nullptr ? 0 : 1;
}

// Each band gets its own gain factor, and the bank's gain is their product. The loop stops at the
// first unstable band. malformed marks an unstable or non-finite result; an empty Built without it
// means an allocation failed. On success, built's coefficients are handed to the bank together.
KzInputStageBlock::Built KzInputStageBlock::Build(const std::uint8_t* payload,
                                                  bool& malformed) const {
    Built built;
    malformed = false;
    const std::uint32_t n = BandCount(payload);
    built.coefficients = KzEngineNewArray<float>(CoefficientCount(n));
    if (built.coefficients == nullptr) {
        return Built{};
    }
    float gain = 1.0f;
    bool stable = true;
    for (std::uint32_t b = 0; b < n && stable; ++b) {
        const KzNotchBand band = Band(payload, b);
        float one = 1.0f;
        stable = KzComputeNotchCoefficients(
            &band, 1, Rate(), built.coefficients + b * KZ_NOTCH_COEFFICIENTS_PER_BAND, one);
        gain *= one;
    }
    if (!stable || !std::isfinite(gain)) {
        KzEngineDeleteArray(built.coefficients, CoefficientCount(n));
        malformed = true;
        return Built{};
    }
    built.bank = KzNotchFilterBank::Create(built.coefficients, n, gain);
    if (built.bank == nullptr) {
        KzEngineDeleteArray(built.coefficients, CoefficientCount(n));
        return Built{};
    }
    return built;
}

// The swap happens under the lock, so processing sees either the old set or the new one whole.
// Freeing happens outside the lock, and the old payload is kept when it is passed in again.
void KzInputStageBlock::Install(Built built, std::uint8_t* payload, std::uint32_t payloadBytes) {
    KzNotchFilterBank* const oldBank = bank_;
    float* const oldCoefficients = coefficients_;
    std::uint8_t* const oldPayload = payload_;
    const std::uint32_t oldPayloadBytes = payloadBytes_;
    {
        KzEngineLockGuard lock(host, 0);
        bank_ = built.bank;
        coefficients_ = built.coefficients;
        payload_ = payload;
        payloadBytes_ = payloadBytes;
        if (bank_ == nullptr) {
            notchEnabled_ = 0;
        }
    }
    FreeNotchMemory(oldBank, oldCoefficients, oldPayload != payload ? oldPayload : nullptr,
                    oldPayloadBytes);
}

// Example: n = 2 needs 4 + 2 * 8 = 20 bytes; any bytes past that are neither checked nor copied. A
// NaN q fails !(q > 0).
std::uint32_t KzInputStageBlock::LoadNotchBank(const void* payload, std::uint32_t bytes) {
    if (payload == nullptr || bytes < kHeaderBytes) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    const auto* in = static_cast<const std::uint8_t*>(payload);
    const std::uint32_t n = BandCount(in);
    const std::uint64_t needed = kHeaderBytes + static_cast<std::uint64_t>(n) * kBandBytes;
    if (needed > bytes) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    for (std::uint32_t b = 0; b < n; ++b) {
        const KzNotchBand band = Band(in, b);
        if (!KzIsAcceptableFloat(band.frequency) || !KzIsAcceptableFloat(band.q) ||
            band.frequency < 0.0f || !(band.q > 0.0f)) {
            return KZ_ENGINE_ERR_BAD_VALUE;
        }
    }

    auto* copy = KzEngineNewArray<std::uint8_t>(needed);
    if (copy == nullptr) {
        // With no room for the copy, the current bank and payload are removed, not kept.
        Install(Built{}, nullptr, 0);
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    std::memcpy(copy, in, needed);
    bool malformed = false;
    const Built built = Build(copy, malformed);
    // A malformed payload leaves the installed bank in place.
    if (malformed) {
        KzEngineDeleteArray(copy, needed);
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    if (built.bank == nullptr) {
        // The copy stays stored when only the bank failed, so a later Update can build it again.
        Install(Built{}, copy, static_cast<std::uint32_t>(needed));
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    Install(built, copy, static_cast<std::uint32_t>(needed));
    return KZ_ENGINE_OK;
}

// Any value but 1 disables; enabling needs an installed bank.
std::uint32_t KzInputStageBlock::EnableNotchBank(std::uint32_t value) {
    if (value != 1) {
        notchEnabled_ = 0;
        return KZ_ENGINE_OK;
    }
    if (bank_ == nullptr || coefficients_ == nullptr) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    notchEnabled_ = 1;
    return KZ_ENGINE_OK;
}

void KzInputStageBlock::ProcessInput(float* samples, std::uint32_t frames) {
    // bank_ is read once, so a concurrent Install cannot change the bank partway through a block.
    KzNotchFilterBank* const bank = bank_;
    if (notchEnabled_ == 0 || bank == nullptr || samples == nullptr) {
        return;
    }
    const float c1 = notchedLevel_.coefficient;
    const float c2 = removedLevel_.coefficient;
    const float c3 = mixFollower_.coefficient;
    float s1 = notchedLevel_.state;
    float s2 = removedLevel_.state;
    float m = mixFollower_.state;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float f = samples[i] + KZ_ANTI_DENORMAL;
        const float g = bank->Process(f);
        const float r = f - g;
        const float ag = std::fabs(g);
        const float ar = std::fabs(r);
        s1 = (s1 - ag) * c1 + ag;
        s2 = (s2 - ar) * c2 + ar;
        float t = 1.0f;
        // When the removed level is at most 1/16 of the notched level, t = 1 and the output glides
        // back to f. Otherwise t = (512 * s1)^2 capped at 1: for example, s1 = 1/1024 gives t =
        // 0.25. The negated test sends a NaN down the second path.
        if (!(s2 <= kRemovedShare * s1)) {
            const float loud = kQuietScale * s1;
            t = loud * loud;
            if (t > 1.0f) {
                t = 1.0f;
            }
        }
        m = (m - t) * c3 + t;
        // At m = 0 the notched signal passes alone; at m = 1 the output is g + r, the input f.
        samples[i] = m * r + g;
    }
    notchedLevel_.state = s1;
    removedLevel_.state = s2;
    mixFollower_.state = m;
}
