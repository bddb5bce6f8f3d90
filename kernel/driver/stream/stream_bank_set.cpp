/*
 * Wires the engine's gain banks to their buffer pairs, glides and boosts their gains, and turns
 * their peak meters into linear levels or dB entries. Setup has to come first, because each bank's
 * smoothers come from its Setup; every later call finds a channel through smoother(), which is
 * null for a channel the bank lacks. ReadLevel and ReadMeterSource both read a smoother's meter,
 * and that read restarts it. UpdateMeters limits the level-meter port to one update per meter
 * interval of sets.
 */
#include "kernel/driver/stream/stream_bank_set.h"

#include <cmath>
#include <iterator>

#include "shared/kz_result.h"

void KzStreamBankSet::Setup(const KzStreamFormatBlock& block) {
    const KzEngineFormat* f = &block.deviceOutputFormat;
    if (block.streamMode == KZ_STREAM_MODE_MULTICHANNEL) {
        // Only the stream mode decides the pairs of A, B and D. C, G1..G4, H1..H4, M and E get the
        // same pairs in both modes.
        banks_[KZ_BANK_CAPTURE_A].Setup(f, 0, 1, 20, 21, false);
        banks_[KZ_BANK_CAPTURE_B].Setup(f, 2, 3, 22, 23, false);
        banks_[KZ_BANK_MIX_D].Setup(f, 2, 3, 10, 11, false);
    } else {
        banks_[KZ_BANK_CAPTURE_A].Setup(f, 0, 1, 12, 13, false);
        banks_[KZ_BANK_CAPTURE_B].Setup(f, 2, 3, 14, 15, false);
        banks_[KZ_BANK_MIX_D].Setup(f, 2, 3, 8, 9, true);
    }
    banks_[KZ_BANK_MIX_C].Setup(f, 0, 1, 8, 9, false);
    // Each G and H of the same k share the pair (24 + 2k, 25 + 2k): k = 2 gives 28, 29 for both G3
    // and H3, which differ only in their first pair (8, 9 against 10, 11).
    for (std::uint32_t k = 0; k < 4; ++k) {
        banks_[KZ_BANK_MONITOR_SEND_G1 + k].Setup(f, 8, 9, 24 + 2 * k, 25 + 2 * k, true);
        banks_[KZ_BANK_MONITOR_SEND_H1 + k].Setup(f, 10, 11, 24 + 2 * k, 25 + 2 * k, true);
    }
    banks_[KZ_BANK_MONITOR_RETURN_M].Setup(f, 24, 25, 8, 9, true);
    banks_[KZ_BANK_OUTPUT_E].Setup(f, 8, 9, KZ_BANK_IN_PLACE, KZ_BANK_IN_PLACE, false);
    // Every bank takes its rate here, the monitor banks included. UpdateRates later touches only
    // part of them.
    for (auto& bank : banks_) {
        bank.UpdateRate();
    }
}

void KzStreamBankSet::UpdateRates() {
    // This walks the enum values from KZ_BANK_CAPTURE_A to KZ_BANK_OUTPUT_E inclusive, so the
    // order of KzStreamBank decides which banks are re-rated. Banks outside that range keep the
    // rate Setup gave them.
    for (std::uint32_t b = KZ_BANK_CAPTURE_A; b <= KZ_BANK_OUTPUT_E; ++b) {
        banks_[b].UpdateRate();
    }
}

void KzStreamBankSet::Release() {
    for (auto& bank : banks_) {
        bank.Release();
    }
}

void KzStreamBankSet::RampToUnity(KzStreamBank bank) {
    for (std::uint32_t c = 0; c < 2; ++c) {
        if (KzGainSmoother* s = banks_[bank].smoother(c)) {
            // The stored gain is set even for a muted channel, so its unmute finds unity. Only an
            // unmuted channel gets a new glide target.
            s->storedGain = 1.0f;
            if (s->mute == 0) {
                s->section.SetTarget(1.0f);
            }
        }
    }
}

void KzStreamBankSet::SetInputBoost(std::uint32_t which, std::uint32_t channel, bool on) {
    if (which < 2 && channel < 2) {
        inputBoost_[which][channel] = on;
    }
}

void KzStreamBankSet::ApplyInputVolume(KzStreamBank bank) {
    // The stored volume goes back to 0 dB (plus the channel's 18 dB boost). Only the target
    // changes: the smoother glides there from where it is, so the input ramps in.
    const std::uint32_t which = bank == KZ_BANK_CAPTURE_B ? 1 : 0;
    for (std::uint32_t c = 0; c < 2; ++c) {
        if (KzGainSmoother* s = banks_[bank].smoother(c)) {
            KzDbToGain(s, inputBoost_[which][c] ? KZ_INPUT_BANK_BOOST : 0, false);
        }
    }
}

void KzStreamBankSet::SelectSource(KzStreamBank bank, std::uint32_t type) {
    // Type 2, like any type not listed, falls to the last case: type 2 gives the pair (6, 7), and
    // type 3 gives (4, 5).
    const std::uint32_t c = type == 0 ? 0 : type == 1 ? 2 : type == 3 ? 4 : 6;
    banks_[bank].SetInputs(c, c + 1);
}

std::uint32_t KzStreamBankSet::ReadLevel(KzStreamBank bank, float* level, std::uint32_t* clip,
                                         std::uint32_t channel) {
    // The bank is range-checked before banks_ is indexed. The bank and channel are checked before
    // `level`, so a bad bank with a null level answers KZ_E_FAIL.
    KzGainSmoother* s = bank < KZ_BANK_COUNT ? banks_[bank].smoother(channel) : nullptr;
    if (s == nullptr) {
        return KZ_E_FAIL;
    }
    if (level == nullptr) {
        return KZ_E_INVALIDARG;
    }
    KzMeterEntry entry{};
    s->meter.ReadDb(&entry);
    *level = std::pow(10.0f, entry.db / 20.0f);
    if (clip != nullptr) {
        *clip = entry.clip;
    }
    return KZ_S_OK;
}

bool KzStreamBankSet::ReadMeterSource(std::uint32_t source, KzMeterEntry* entry) {
    static constexpr KzStreamBank kBanks[] = {KZ_BANK_CAPTURE_A, KZ_BANK_CAPTURE_B, KZ_BANK_MIX_C,
                                              KZ_BANK_MIX_D, KZ_BANK_OUTPUT_E};
    // kBanks has 5 entries, so the valid sources are 6 through 15 and 16 is rejected.
    if (entry == nullptr || source < KZ_METER_SOURCE_BANKS ||
        source >= KZ_METER_SOURCE_BANKS + 2 * std::size(kBanks)) {
        return false;
    }
    // There are two sources per bank: source 11 gives index 5, which is kBanks[2] (bank C) at
    // channel 1.
    const std::uint32_t index = source - KZ_METER_SOURCE_BANKS;
    KzGainSmoother* s = banks_[kBanks[index / 2]].smoother(index % 2);
    return s != nullptr && s->meter.ReadDb(entry) == KZ_S_OK;
}

void KzStreamBankSet::UpdateMeters(std::uint32_t framesPerSet, std::uint32_t completedSets) {
    if (completedSets < nextMeterSet_) {
        return;
    }
    const std::uint32_t perSet = framesPerSet == 0 ? 1 : framesPerSet;
    // The step is 30 / framesPerSet, at least 1. With 8 frames per set it is 3 sets (24 ms) and
    // the remainder 6 goes to Update; with 40 frames it is 1.
    const std::uint32_t step =
        KZ_METER_INTERVAL_MS / perSet == 0 ? 1 : KZ_METER_INTERVAL_MS / perSet;
    nextMeterSet_ = completedSets + step;
    meters_->Update(KZ_METER_INTERVAL_MS % perSet, completedSets);
}
