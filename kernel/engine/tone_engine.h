// KzToneEngine: one instance of the float tone engine. It converts the device input into the
// two input buses, runs the notch bank, the input gain stage, the active variant's graph and the
// four output gain stages, and copies the eight output buses to the caller, in blocks of at most
// 128 frames, under the lock its owner supplies through the host context. It also executes the
// engine-level messages and keeps the packed meter words.
//
// Messages and configuration run in the caller's thread without the engine lock; every parameter
// change is a plain aligned store that processing picks up at its next block.
#pragma once

#include <cstdint>

#include "kernel/engine/audio/peak_meter.h"
#include "kernel/engine/convert/input_conversion.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/engine_types.h"
#include "kernel/engine/gain_stage_block.h"
#include "kernel/engine/input/input_analyzer.h"
#include "kernel/engine/input/input_stage_block.h"
#include "kernel/engine/variant/engine_variant.h"

// Gain stage numbers: the input stage, then output stages 0 to 3.
inline constexpr std::uint32_t KZ_STAGE_INPUT = 0;
inline constexpr std::uint32_t KZ_STAGE_OUTPUT0 = 1;
inline constexpr std::uint32_t KZ_GAIN_STAGE_COUNT = 5;
inline constexpr std::uint32_t KZ_OUTPUT_STAGE_COUNT = 4;
// Entries of a meter record.
inline constexpr std::uint32_t KZ_METER_RECORD_ENTRIES = 30;

class KzToneEngine : public KzEngineObject {
  public:
    static constexpr std::uint32_t kVersionWord = 0x0270006B;
    static constexpr float kInitialRate = 44100.0f;

    // catalog: the creators of the variant types; null means the system's standard catalog.
    explicit KzToneEngine(const KzEngineVariantCatalog* catalog = nullptr);
    ~KzToneEngine();
    KzToneEngine(const KzToneEngine&) = delete;
    KzToneEngine& operator=(const KzToneEngine&) = delete;

    // The owner sets these before Configure.
    void SetCallbacks(KzEngineLockFn lock, KzEngineUnlockFn unlock, void* userData);

    // Creates the missing gain stages, then SetFormats and SelectVariant. 0 or 1.
    std::uint32_t Configure(std::uint32_t variantType, const KzEngineFormat* input,
                            const KzEngineFormat* output);
    // Both rates equal, an input converter, a 2-channel layout-1 output of 16/24-bit PCM or
    // float; then SetSampleRate. 0 or 1.
    std::uint32_t SetFormats(const KzEngineFormat* input, const KzEngineFormat* output);
    // Picks the input converter and trims from the input format. 0 or 1.
    std::uint32_t SelectInputConverter(const KzEngineFormat* input);
    // A finite positive rate; every variant updated (rolled back when one refuses), then
    // everything reset. 0 or 1.
    std::uint32_t SetSampleRate(float rate);
    // 0 done, 1 type 0 or creation failed, 3 unknown or unbuilt type.
    std::uint32_t SelectVariant(std::uint32_t type);
    void Reset();
    // Processes frames frames of io (any count; blocks of at most 128).
    void Process(KzEngineIo* io, std::uint32_t frames);
    // Fills the engine's entries of a meter record of `entries` entries (at least 30) and asks
    // the variant for its own; answers the variant's result, KZ_E_INVALIDARG for a short record.
    std::uint32_t ReadMeters(KzMeterEntry* record, std::uint32_t entries = KZ_METER_RECORD_ENTRIES);

    std::uint32_t HandleMessage(const KzEngineMessage* message);
    std::uint32_t HandlePackedMessage(KzPackedEngineMessage message);

    // Replaces the notch bank from a notch-bank description of `bytes` bytes.
    std::uint32_t LoadNotchBank(const void* payload, std::uint32_t bytes);
    // Replaces every bad state value (trims, input stage, gain stages, every variant); answers
    // how many were replaced. The caller holds the engine lock.
    std::uint32_t Sanitize();

    KzEngineContext& context() { return context_; }
    const KzEngineContext& context() const { return context_; }
    KzEngineBusSet& buses() { return buses_; }
    KzInputStageBlock& inputStage() { return inputStage_; }
    KzInputAnalyzer& analyzer() { return analyzer_; }
    KzInputConversion& conversion() { return conversion_; }
    // Stage by number (KZ_STAGE_INPUT, KZ_STAGE_OUTPUT0 + i); null before Configure.
    KzGainStageBlock* stage(std::uint32_t index) const {
        return index < KZ_GAIN_STAGE_COUNT ? stages_[index] : nullptr;
    }
    KzEngineVariant* activeVariant() const { return active_; }
    KzEngineVariant* variant(std::uint32_t type) const {
        return type < KZ_VARIANT_TYPE_COUNT ? variants_[type] : nullptr;
    }
    std::uint32_t mode() const { return mode_; }
    std::uint32_t variantType() const { return variantType_; }
    std::uint32_t inputLevelWord() const { return inputLevelWord_; }
    std::uint32_t inputPairWord() const { return inputPairWord_; }
    std::uint32_t outputLevelWord() const { return outputLevelWord_; }
    std::uint32_t versionWord() const { return kVersionWord; }

  private:
    // Dispatch of one class-0 message (word, value).
    std::uint32_t HandleEngineMessage(std::uint32_t word, std::uint32_t value);
    // The output stage a stage-message target names, or null.
    KzGainStageBlock* TargetStage(std::uint32_t target) const;
    bool TargetNamesStage(std::uint32_t target) const { return target < KZ_OUTPUT_STAGE_COUNT; }
    // Converts, processes and copies one block of at most 128 frames.
    void ProcessBlock(KzEngineIo& io, std::uint32_t frames);
    std::uint32_t ReadInputMeter();
    std::uint32_t ReadInputMeterPair();
    std::uint32_t VariantStatusWord();
    void UpdateAndResetStages();

    const KzEngineVariantCatalog* catalog_;
    KzInputConversion conversion_;
    float* inputBuses_[KZ_BLOCK_BUSES] = {};
    KzInputAnalyzer analyzer_;
    KzInputStageBlock inputStage_;
    KzGainStageBlock* stages_[KZ_GAIN_STAGE_COUNT] = {};
    std::uint8_t outputStage1Enabled_ = 0;
    KzEngineVariant* active_ = nullptr;
    KzEngineVariant* variants_[KZ_VARIANT_TYPE_COUNT] = {};
    std::uint32_t mode_ = 0;
    std::uint32_t variantType_ = 0;
    std::uint32_t inputLevelWord_ = 0;
    std::uint32_t inputPairWord_ = 0;
    std::uint32_t outputLevelWord_ = 0;
    KzEngineBusSet buses_;
    KzEngineContext context_;
};
