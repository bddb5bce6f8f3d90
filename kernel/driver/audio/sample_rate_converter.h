// KzSampleRateConverter: converts a stereo stream (interleaved PCM or float blocks) or one float
// channel from one sample rate to another with a polyphase windowed-sinc filter: 36 phases of 36
// taps (a 1296-point Blackman-windowed prototype low-pass at the lower rate's Nyquist frequency),
// with linear interpolation between adjacent phases.
//
// The audio pins convert interleaved PCM blocks (ProcessInterleaved); the ASIO client and the
// streaming engine convert single float channels (ProcessFloat, one converter per channel, made
// with kOneChannel: it keeps the history of one channel only and refuses interleaved blocks).
// Init copies the table from the process's shared design of its cutoff (rate_prototype.h: every
// conversion up and every halving) or designs it (one short-lived scratch table from pool), or
// InitLike copies it from a converter already configured for the same rates; the history is
// allocated on the first configuration. The Process calls allocate nothing and take no lock. One
// caller at a time.
//
// The history buffers are sized for the largest block (about 160 KB a channel), but only their
// front is ever read for the blocks a caller sends: a reset marks them all as silence (the
// guard value) and a block writes that value only into the part it reaches that no block has
// reached since, so a reset costs nothing and a converter that is never used costs no writes.
//
// Safety rules the converter keeps whatever it is handed:
//  - a configuration that Init refuses leaves the previous table, rates and steps in force (the
//    stream state is still reset); before any accepted configuration nothing is converted;
//  - a block is refused (no output, *outFrames untouched) when it is over 40960 frames, when its
//    output would pass 40960 frames or the caller's output capacity, or when a pointer is null,
//    so nothing is ever written past the output or the converter's own buffers;
//  - conversions by more than 36 times in either direction are refused (up-conversion beyond 36
//    times cannot step the phase; down-conversion beyond it would move the read position past
//    the history the converter keeps).
#pragma once

#include <cstdint>

#include "kernel/engine/engine_types.h"
#include "platform/kernel/pool.h"

class KzSampleRateConverter : public KzPoolObject {
  public:
    static constexpr std::uint32_t kPhases = 36;
    static constexpr std::uint32_t kTaps = 36;
    static constexpr std::uint32_t kTableSize = kPhases * kTaps;  // 1296
    static constexpr std::uint32_t kMaxBlockFrames = 40960;
    static constexpr float kMinRate = 100.0f;
    static constexpr float kMaxRate = 300000.0f;

    // Input and output kinds (from the formats' bits per sample 16, 24, 32).
    static constexpr std::uint32_t kKindPcm16 = 0;
    static constexpr std::uint32_t kKindPcm24 = 1;
    static constexpr std::uint32_t kKindFloat = 2;

    // Channels a converter keeps history for: two (interleaved stereo and one float channel) or
    // one (float channels only).
    static constexpr std::uint32_t kStereo = 2;
    static constexpr std::uint32_t kOneChannel = 1;

    explicit KzSampleRateConverter(std::uint32_t channels = kStereo);
    virtual ~KzSampleRateConverter();
    KzSampleRateConverter(const KzSampleRateConverter&) = delete;
    KzSampleRateConverter& operator=(const KzSampleRateConverter&) = delete;

    // Reads the rate (first field) and bits per sample (third field) of each format. Designs the
    // filter and resets the state; true when both formats are accepted. A refused configuration
    // (rate not finite or outside 100..300000 Hz, bits other than 16/24/32, a ratio beyond 36,
    // no memory for the history or a design of its own) keeps the previous table.
    bool Init(const KzEngineFormat* inFormat, const KzEngineFormat* outFormat);
    // Whether Init takes the pair of formats: false only for the formats themselves, so an Init
    // that fails on an accepted pair ran out of memory.
    static bool Accepts(const KzEngineFormat* inFormat, const KzEngineFormat* outFormat);
    // The configuration of `source` (a configured converter) without designing the table again:
    // the same table, rates, kinds and steps, and a reset state. False when `source` is not
    // configured or there is no memory for the history (the previous configuration then stays).
    bool InitLike(const KzSampleRateConverter& source);

    // Phase 18, read position 19, fraction 1e-15; every history and output sample 1e-15.
    void Reset();

    // Converts `frames` interleaved stereo frames in the input kind into at most
    // `outCapacityFrames` interleaved stereo frames in the output kind. True when the block was
    // converted (*outFrames then holds the frames written, possibly 0). A one-channel converter
    // refuses every block.
    bool ProcessInterleaved(const std::uint8_t* input, std::uint32_t frames, std::uint8_t* output,
                            std::uint32_t outCapacityFrames, std::uint32_t* outFrames);

    // Converts one block of one float channel into at most `outCapacity` samples.
    bool ProcessFloat(const float* input, std::uint32_t frames, float* output,
                      std::uint32_t outCapacity, std::uint32_t* outFrames);

    // State, for owners and tests.
    bool configured() const { return configured_; }
    float inputRate() const { return inRate_; }
    float outputRate() const { return outRate_; }
    std::uint32_t inputKind() const { return inKind_; }
    std::uint32_t outputKind() const { return outKind_; }
    std::int32_t integerStep() const { return intStep_; }
    float fractionalStep() const { return fracStep_; }
    float cutoff() const { return cutoff_; }
    std::int32_t phase() const { return phase_; }
    float fraction() const { return fraction_; }
    std::uint32_t readPosition() const { return readPos_; }
    const float* table() const { return table_; }
    // The pool block holding channel `ch`'s history (null when not allocated or not from pool):
    // blocks the converter keeps for as long as it lives.
    const void* historyBlock(std::uint32_t ch) const {
        return ch < channels_ && historyFromPool_ ? channel_[ch] : nullptr;
    }

  protected:
    // History samples kept in front of each block.
    static constexpr std::uint32_t kHistory = kTaps;
    // Room behind a block: the window may run up to 37 positions past the last input while the
    // history of the next block is taken (down-conversion by up to 36 times).
    static constexpr std::uint32_t kChannelBufferSize = kHistory + kMaxBlockFrames + 64;

    // A stereo converter whose history buffers the caller provides and keeps.
    KzSampleRateConverter(float* left, float* right);

  private:
    // Outputs that a block of `frames` frames will produce from the current state.
    std::uint32_t CountOutputs(std::uint32_t frames) const;
    // Checks a block before anything is touched; the number of outputs it will produce.
    bool AcceptBlock(const void* input, std::uint32_t frames, const void* output,
                     std::uint32_t capacity, std::uint32_t* outputs) const;
    // The history buffers, allocated once; false without memory.
    bool AllocateHistory();
    // Writes the guard value into the part of the history buffers that a block of `frames`
    // frames can reach and that no block has reached since the reset.
    void ReachHistory(std::uint32_t frames);
    // Run the filter loop over the block already placed in the channel buffers (both, or the
    // first); write interleaved samples in the output kind or single float samples to `out`;
    // answer the number of outputs.
    std::uint32_t FilterStereo(std::uint32_t frames, std::uint8_t* out);
    std::uint32_t FilterMono(std::uint32_t frames, float* out);
    // Moves the phase, fraction, read position r and window start i on by one output.
    void StepPhase(std::int32_t& p, float& f, std::uint32_t& r, std::uint32_t& i) const;
    // Moves the history for the next block and updates the read position.
    void FinishBlock(std::uint32_t frames, std::uint32_t oldRead, std::uint32_t outputs);

    float table_[kTableSize] = {};
    std::uint32_t inKind_ = kKindFloat;
    float inRate_ = 0.0f;
    float outRate_ = 0.0f;
    std::int32_t phase_ = 18;
    float fraction_ = 1e-15f;
    // kChannelBufferSize floats per kept channel; entries from `reached_` on hold the guard
    // value in effect (they are written when a block first reaches them).
    float* channel_[2] = {nullptr, nullptr};
    bool historyFromPool_ = true;
    std::uint32_t channels_ = kStereo;
    std::uint32_t reached_ = 0;
    std::uint32_t outKind_ = kKindFloat;
    std::int32_t intStep_ = 0;
    float fracStep_ = 0.0f;
    std::uint32_t readPos_ = 19;
    float cutoff_ = 0.0f;
    bool configured_ = false;
};

// A stereo converter with its history inside the object, for an owner that does not live in
// pool (a driver-wide static): nothing is allocated for the history, and a pool reset of the
// machine cannot take it away.
class KzEmbeddedSampleRateConverter final : public KzSampleRateConverter {
  public:
    KzEmbeddedSampleRateConverter() : KzSampleRateConverter(history_[0], history_[1]) {}

  private:
    float history_[2][kChannelBufferSize];
};
