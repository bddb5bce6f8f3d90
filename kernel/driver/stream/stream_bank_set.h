// KzStreamBankSet: the streaming engine's gain banks (A..E, M, G1..G4, H1..H4) and the level
// meters they feed. The command side sets the banks up at every start, glides their gains, keeps
// the input banks' 18 dB boosts and reads their levels; the completion path runs them on each
// set (KzStreamSetProcessor) and updates the level meters every meter interval.
//
// Locking: none of its own. The banks' set-up and release run on the command side while no set
// is in flight; a gain, mute or source change while sets run touches one smoother word at a time
// (a glide target the completion path reads once per set); a level read restarts a meter the
// completion path may be writing, which at worst loses one set's peak.
#pragma once

#include <cstdint>

#include "kernel/driver/audio/channel_gain_bank.h"
#include "kernel/driver/stream/stream_format_block.h"
#include "kernel/driver/stream/stream_taps.h"
#include "kernel/driver/usb/ports/stream_engine_port.h"
#include "kernel/engine/audio/peak_meter.h"

// The boost an input bank channel adds to its volume: 18 dB in 1/65536 dB.
inline constexpr std::int32_t KZ_INPUT_BANK_BOOST = 0x120000;
// The first level-meter source that reads a gain bank (sources 6..15).
inline constexpr std::uint32_t KZ_METER_SOURCE_BANKS = 6;
// The level meters' interval in milliseconds (1 ms frames).
inline constexpr std::uint32_t KZ_METER_INTERVAL_MS = 30;

class KzStreamBankSet {
  public:
    KzStreamBankSet() = default;
    ~KzStreamBankSet() { Release(); }
    KzStreamBankSet(const KzStreamBankSet&) = delete;
    KzStreamBankSet& operator=(const KzStreamBankSet&) = delete;

    // Every bank on its buffer pairs for the block's stream mode, on the block's output format,
    // at its rate (engine start).
    void Setup(const KzStreamFormatBlock& block);
    // Banks A..E take the stream's new rate (each stream start; not the monitor banks).
    void UpdateRates();
    void Release();

    KzChannelGainBank& Bank(KzStreamBank bank) { return banks_[bank]; }
    // The first two channels of a bank glide to unity gain (a muted channel only remembers it).
    void RampToUnity(KzStreamBank bank);
    // Input bank A or B back to 0 dB plus each channel's boost, gliding from where it is.
    void ApplyInputVolume(KzStreamBank bank);
    // The 18 dB boost of one channel of an input bank (A: which 0, B: which 1); other values
    // of which or channel are ignored.
    void SetInputBoost(std::uint32_t which, std::uint32_t channel, bool on);
    bool InputBoost(std::uint32_t which, std::uint32_t channel) const {
        return which < 2 && channel < 2 && inputBoost_[which][channel];
    }
    // Sets a bank's source pair for selection type `type`: (c, c + 1) with c = 0 for type 0, 2
    // for 1, 4 for 3 and 6 otherwise. Only the pair moves; smoothers, gains and meters stay.
    void SelectSource(KzStreamBank bank, std::uint32_t type);

    // The level of one channel of a bank since the last read: 10^(dB/20) of its meter, which
    // then restarts at -300 dB; *clip the clip flag, cleared. KZ_E_FAIL for a channel the bank
    // lacks, KZ_E_INVALIDARG without an output.
    std::uint32_t ReadLevel(KzStreamBank bank, float* level, std::uint32_t* clip,
                            std::uint32_t channel);
    // The level meters' sources 6..15: the peak meter of the first or second channel of bank A
    // (6, 7), B (8, 9), C (10, 11), D (12, 13) or E (14, 15), read in dB into `entry` (the meter
    // then starts a new interval). Any other source, a channel the bank lacks or a null entry
    // reads nothing; answers whether the entry was written.
    bool ReadMeterSource(std::uint32_t source, KzMeterEntry* entry);

    // --- the level meters ------------------------------------------------------------------
    // Null: none. Set while no set is in flight.
    void SetLevelMeters(KzLevelMeterPort* meters) {
        meters_ = meters != nullptr ? meters : &nullMeters_;
    }
    void ResetMeters() { meters_->Reset(); }
    // A stream start: the first update is due after 50 / ppu sets. Called before any set of
    // the run is in flight.
    void ScheduleFirstMeterUpdate(std::uint32_t ppu) { nextMeterSet_ = 50 / (ppu == 0 ? 1 : ppu); }
    // Completion path: once `completedSets` reaches the next meter set, the meters update and
    // the next update is due one meter interval of sets later.
    void UpdateMeters(std::uint32_t framesPerSet, std::uint32_t completedSets);

  private:
    // Smoothers created and released on the command side while no set is in flight; run by the
    // completion path (see the file comment for changes while sets run).
    KzChannelGainBank banks_[KZ_BANK_COUNT];
    // Command side only (the configuration re-applies them); no lock.
    bool inputBoost_[2][2] = {};
    // Set while no set is in flight; the completion path calls through it.
    KzLevelMeterPort nullMeters_;
    KzLevelMeterPort* meters_ = &nullMeters_;
    // Written before a run's first set is submitted, then only by the completion path, whose
    // sets are finished by one thread at a time.
    std::uint32_t nextMeterSet_ = 0;
};
