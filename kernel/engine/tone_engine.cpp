/*
 * Runs one float tone engine instance. Configure creates the five gain stages on their bus pairs,
 * checks the formats, sets the rate and selects a variant. Process then splits any frame count
 * into blocks; each block converts the input into the two input buses, runs the notch bank, the
 * input stage, the active variant into the stage-0 buses and the output stages, and copies eight
 * buses to the caller's taps. Message words at or above KZ_ENGINE_VARIANT_WORD_MIN go to the
 * active variant and the rest to HandleEngineMessage. Every stage and variant shares the engine's
 * bus set and context, and meter reads refresh the packed level words that later messages return.
 */
#include "kernel/engine/tone_engine.h"

#include <cmath>
#include <cstring>
#include <new>

#include "kernel/engine/engine_ids.h"

namespace {

// Buses of each gain stage (input stage, output stages 0 to 3).
struct KzStageBuses {
    std::uint32_t left;
    std::uint32_t right;
};
// Indexed by stage number: stage 0 works on the input pair and stage KZ_STAGE_OUTPUT0 + k on the
// STAGEk pair; Configure builds each stage on its pair.
constexpr KzStageBuses kStageBuses[KZ_GAIN_STAGE_COUNT] = {
    {KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_RIGHT},   {KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT},
    {KZ_BUS_STAGE1_LEFT, KZ_BUS_STAGE1_RIGHT}, {KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_RIGHT},
    {KZ_BUS_STAGE3_LEFT, KZ_BUS_STAGE3_RIGHT},
};

// Meter record entries of each stage's meters A and B.
constexpr std::uint32_t kStageMeterEntry[KZ_GAIN_STAGE_COUNT] = {0, 2, 4, 18, 24};

// Buses copied to output taps 0 to 7.
constexpr std::uint32_t kTapBuses[KzEngineIo::kTapCount] = {
    KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT, KZ_BUS_STAGE1_LEFT, KZ_BUS_STAGE1_RIGHT,
    KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_RIGHT, KZ_BUS_STAGE3_LEFT, KZ_BUS_STAGE3_RIGHT};

// Variant types that exist in the system; the rest of 1..13 are unknown.
constexpr bool IsBuildableVariantType(std::uint32_t type) {
    // SelectVariant refuses any other type with KZ_ENGINE_ERR_UNKNOWN before it looks at the
    // catalog, so no other creator is ever called.
    switch (type) {
        case KZ_VARIANT_SINGLE_CHANNEL_T3:
        case KZ_VARIANT_TUNER_T4:
        case KZ_VARIANT_TWO_CHANNEL_T5:
        case KZ_VARIANT_FULL_TWO_CHANNEL_T9:
        case KZ_VARIANT_COMPACT_TWO_CHANNEL_T10:
        case KZ_VARIANT_ROUTING_T11:
            return true;
        default:
            return false;
    }
}

// A meter level in dB as a signed 16-bit level: 10^(dB/20) x 32767, truncated.
std::int32_t LevelFromDb(float db) {
    // Worked example: -6 dB gives 10^-0.3 x 32767, about 16422.4, truncated to 16422; 0 dB gives
    // 32767, and +inf dB is clamped to 32767 by the next test.
    const double level = std::pow(10.0, static_cast<double>(db) / 20.0) * 32767.0;
    if (!(level > -32767.0)) {
        return level <= -32767.0 ? -32767 : 0;  // NaN reads as silence
    }
    if (level >= 32767.0) {
        return 32767;
    }
    return static_cast<std::int32_t>(level);
}

// Only the low byte of the clip field counts.
bool ClipOf(const KzMeterEntry& e) {
    return (e.clip & 0xFFu) != 0;
}

}  // namespace

// The context starts at kInitialRate, so blocks bound to it see a usable rate before SetFormats.
// The analyzer is given the four input buses for both of its bus arguments. Stages are not built
// here: until Configure, stage() answers null and stage messages answer unsupported.
KzToneEngine::KzToneEngine(const KzEngineVariantCatalog* catalog)
    : catalog_(catalog != nullptr ? catalog : &KzStandardVariantCatalog()) {
    context_.rate = kInitialRate;
    context_.invRate = 1.0f / kInitialRate;
    inputBuses_[0] = buses_.Bus(KZ_BUS_INPUT_LEFT);
    inputBuses_[1] = buses_.Bus(KZ_BUS_INPUT_RIGHT);
    inputBuses_[2] = buses_.Bus(KZ_BUS_INPUT_THIRD);
    inputBuses_[3] = buses_.Bus(KZ_BUS_INPUT_FOURTH);
    analyzer_.SetHost(&context_);
    analyzer_.BindBuses(inputBuses_, inputBuses_);
    inputStage_.SetHost(&context_);
}

// active_ points at one of the cached variants, so it is only cleared; each cached variant and
// stage is deleted exactly once through its own array.
KzToneEngine::~KzToneEngine() {
    active_ = nullptr;
    for (KzEngineVariant*& v : variants_) {
        delete v;
        v = nullptr;
    }
    for (KzGainStageBlock*& s : stages_) {
        delete s;
        s = nullptr;
    }
}

// These land in the context, where Process's Lock/Unlock and SelectVariant's lock guard read them.
void KzToneEngine::SetCallbacks(KzEngineLockFn lock, KzEngineUnlockFn unlock, void* userData) {
    context_.lock = lock;
    context_.unlock = unlock;
    context_.userData = userData;
}

std::uint32_t KzToneEngine::Configure(std::uint32_t variantType, const KzEngineFormat* input,
                                      const KzEngineFormat* output) {
    // Only missing stages are created, so a repeated Configure keeps existing stages; allocated
    // accumulates, so one failed allocation still lets the remaining stages be tried.
    bool allocated = true;
    for (std::uint32_t i = 0; i < KZ_GAIN_STAGE_COUNT; ++i) {
        if (stages_[i] == nullptr) {
            stages_[i] = new (std::nothrow) KzGainStageBlock(
                &context_, buses_.Bus(kStageBuses[i].left), buses_.Bus(kStageBuses[i].right));
            allocated = allocated && stages_[i] != nullptr;
        }
    }
    if (!allocated) {
        return 1;  // the stages that exist stay; messages to missing ones answer 1
    }
    // Each Configure unmutes the input stage and output stages 2 and 3; output stages 0 and 1 keep
    // whatever mute state they already have.
    stages_[KZ_STAGE_INPUT]->SetMute(0);
    stages_[KZ_STAGE_OUTPUT0 + 2]->SetMute(0);
    stages_[KZ_STAGE_OUTPUT0 + 3]->SetMute(0);
    analyzer_.SetHost(&context_);
    inputStage_.SetHost(&context_);
    // Both packed words fall back to just the flag until the next meter read rebuilds them.
    inputLevelWord_ = KZ_METER_WORD_FLAG;
    outputLevelWord_ = KZ_METER_WORD_FLAG;
    std::uint32_t result = SetFormats(input, output);
    if (result == 0) {
        result = SelectVariant(variantType);
    }
    // Any nonzero answer, including 3 from SelectVariant, is reported as 1.
    return result != 0 ? 1 : 0;
}

std::uint32_t KzToneEngine::SetFormats(const KzEngineFormat* input, const KzEngineFormat* output) {
    if (input == nullptr || output == nullptr) {
        return 1;
    }
    // Written as a negated equality so a NaN rate on either side counts as unequal.
    if (!(input->rate == output->rate)) {
        return 1;  // also a NaN rate
    }
    const bool outputPcm =
        output->sampleKind == KZ_SAMPLE_PCM && (output->bits == 16 || output->bits == 24);
    const bool outputFloat = output->sampleKind == KZ_SAMPLE_FLOAT;
    if (output->channels != 2 || output->layout != KZ_LAYOUT_ALL || !(outputPcm || outputFloat)) {
        return 1;
    }
    // Checked before the converter changes, so a refused rate keeps the previous converter.
    if (!KzIsAcceptableFloat(input->rate) || !(input->rate > 0.0f)) {
        return 1;
    }
    // A converter refusal returns before SetSampleRate, so the rate and the blocks stay as they
    // were.
    if (SelectInputConverter(input) != 0) {
        return 1;
    }
    return SetSampleRate(input->rate);
}

std::uint32_t KzToneEngine::SelectInputConverter(const KzEngineFormat* input) {
    if (input == nullptr) {
        return 1;
    }
    return conversion_.Select(*input) == 0 ? 0 : 1;
}

// Every cached variant is updated, not only the active one. If any refuses, the old rate is
// restored and all are updated again (those answers are ignored), so they agree with the rate
// kept. The resets below run in both cases: a refused switch from 44100 to 48000 keeps 44100 but
// still resets every block and answers 1.
std::uint32_t KzToneEngine::SetSampleRate(float rate) {
    if (!KzIsAcceptableFloat(rate) || !(rate > 0.0f)) {
        return 1;  // infinite, NaN, denormal, zero or negative: nothing changes
    }
    const float oldRate = context_.rate;
    const float oldInvRate = context_.invRate;
    context_.rate = rate;
    context_.invRate = 1.0f / rate;
    bool failed = false;
    for (KzEngineVariant* v : variants_) {
        if (v != nullptr && v->Update() != 0) {
            failed = true;
        }
    }
    if (failed) {
        context_.rate = oldRate;
        context_.invRate = oldInvRate;
        for (KzEngineVariant* v : variants_) {
            if (v != nullptr) {
                v->Update();
            }
        }
    }
    for (KzEngineVariant* v : variants_) {
        if (v != nullptr) {
            v->Reset();
        }
    }
    // Done after any rollback, so the analyzer, input stage and gain stages follow whichever rate
    // context_ ends with.
    analyzer_.Reset();
    inputStage_.Update();
    inputStage_.Reset();
    UpdateAndResetStages();
    return failed ? 1 : 0;
}

// Each stage is updated before its reset, so it restarts from cleared state under the current
// rate.
void KzToneEngine::UpdateAndResetStages() {
    for (KzGainStageBlock* s : stages_) {
        if (s != nullptr) {
            s->Update();
            s->Reset();
        }
    }
}

std::uint32_t KzToneEngine::SelectVariant(std::uint32_t type) {
    // Order of refusals: out of range answers 3, KZ_VARIANT_NONE answers 1, an unbuildable type
    // answers 3; none of them touches active_.
    if (type >= KZ_VARIANT_TYPE_COUNT) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    if (type == KZ_VARIANT_NONE) {
        return 1;
    }
    if (!IsBuildableVariantType(type)) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    KzEngineVariant* v = variants_[type];
    // A variant is created and initialised on its first selection only and then cached per type; a
    // later selection reuses it with its parameters, reset below.
    if (v == nullptr) {
        const KzEngineVariantCreateFn create = catalog_->create[type];
        v = create != nullptr ? create(&buses_, &context_) : nullptr;
        if (v == nullptr) {
            return 1;
        }
        v->InitBeforeProcessing();
        variants_[type] = v;
    }
    // Processing may run on another processor while a message selects a variant: the switch,
    // the reset and the clearing happen under the engine lock, so that a block runs either the
    // old graph or the new one, reset and on cleared buses, never one half-way through its reset.
    // Creating and initialising a new variant stays outside: nothing processes it yet.
    KzEngineLockGuard lock(context_, 0);
    active_ = v;
    variantType_ = type;
    // ProcessBlock skips output stage 1 while this flag is 0, its initial value; each successful
    // selection sets it.
    outputStage1Enabled_ = 1;
    v->Reset();
    // Every buffer, not only the engine's own: the new graph must not read what the previous
    // one (or nobody) left in its internal buses.
    buses_.ClearAll();
    return 0;
}

// Clears state without Update, so the rate and parameters stay; the active variant is reset but
// other cached variants are not.
void KzToneEngine::Reset() {
    analyzer_.Reset();
    inputStage_.Reset();
    buses_.Clear();
    if (active_ != nullptr) {
        active_->Reset();
    }
    for (KzGainStageBlock* s : stages_) {
        if (s != nullptr) {
            s->Reset();
        }
    }
}

// The whole call, including the silent path, runs with the engine lock held. A null io only takes
// and releases the lock.
void KzToneEngine::Process(KzEngineIo* io, std::uint32_t frames) {
    context_.Lock(1);
    if (io != nullptr) {
        // With no variant, or one that reports inactive, taps and capture are zeroed for frames
        // frames and their pointers are left where they were.
        if (active_ == nullptr || !active_->IsActive()) {
            for (std::uint32_t t = 0; t < KzEngineIo::kTapCount; ++t) {
                if (float* tap = io->Tap(t)) {
                    std::memset(tap, 0, sizeof(float) * frames);
                }
            }
            if (io->capture != nullptr) {
                std::memset(io->capture, 0, sizeof(float) * frames);
            }
        } else {
            // Example: 300 frames run as blocks of 128, 128 and 44; zero frames runs no block.
            // Each block advances the caller's tap and capture pointers, so they end past the
            // written frames.
            std::uint32_t left = frames;
            while (left > 0) {
                const std::uint32_t c = left < KZ_BLOCK_FRAMES ? left : KZ_BLOCK_FRAMES;
                ProcessBlock(*io, c);
                left -= c;
            }
        }
    }
    context_.Unlock();
}

void KzToneEngine::ProcessBlock(KzEngineIo& io, std::uint32_t c) {
    float* const inputLeft = buses_.Bus(KZ_BUS_INPUT_LEFT);
    float* const inputRight = buses_.Bus(KZ_BUS_INPUT_RIGHT);

    const bool twoStreams = conversion_.format().layout == KZ_LAYOUT_TWO_STREAMS;
    // Two-stream layouts need both sources; missing either silences both input buses for this
    // block.
    if (io.source == nullptr || (twoStreams && io.secondSource == nullptr)) {
        // No input to read: the block runs on silence rather than on stale samples.
        std::memset(inputLeft, 0, sizeof(float) * c);
        std::memset(inputRight, 0, sizeof(float) * c);
    } else {
        // The analyzer is handed to the conversion, so it sees the input as it is converted.
        conversion_.Convert(io.source, io.secondSource, c, inputLeft, inputRight, analyzer_);
    }

    // Capture takes the converted left input before the notch and input gain, and advances so the
    // next block appends.
    if (mode_ == KZ_ENGINE_MODE_CAPTURE_INPUT && io.capture != nullptr) {
        std::memcpy(io.capture, inputLeft, sizeof(float) * c);
        io.capture += c;
    }
    // The notch bank runs on the left input bus only, before the input stage.
    if (inputStage_.notchEnabled()) {
        inputStage_.ProcessInput(inputLeft, c);
    }
    if (KzGainStageBlock* s = stages_[KZ_STAGE_INPUT]) {
        s->Process(c);
    }
    // Only the left input bus is passed to the variant, which writes the stage-0 pair that output
    // stage 0 and tap 0/1 then read.
    active_->Process(inputLeft, buses_.Bus(KZ_BUS_STAGE0_LEFT), buses_.Bus(KZ_BUS_STAGE0_RIGHT), c);
    for (std::uint32_t i = 0; i < KZ_OUTPUT_STAGE_COUNT; ++i) {
        KzGainStageBlock* s = stages_[KZ_STAGE_OUTPUT0 + i];
        if (s == nullptr || (i == 1 && outputStage1Enabled_ == 0)) {
            continue;
        }
        s->Process(c);
    }
    for (std::uint32_t t = 0; t < KzEngineIo::kTapCount; ++t) {
        // Tap t receives bus kTapBuses[t] (taps 0/1 are stage 0 left/right, taps 6/7 stage 3); a
        // null tap is skipped and not advanced.
        float*& tap = io.Tap(t);
        if (tap != nullptr) {
            std::memcpy(tap, buses_.Bus(kTapBuses[t]), sizeof(float) * c);
            tap += c;
        }
    }
}

std::uint32_t KzToneEngine::ReadMeters(KzMeterEntry* record, std::uint32_t entries) {
    // A record shorter than KZ_METER_RECORD_ENTRIES is refused before any entry is written.
    if (record == nullptr || entries < KZ_METER_RECORD_ENTRIES) {
        return KZ_E_INVALIDARG;
    }
    for (std::uint32_t i = 0; i < KZ_GAIN_STAGE_COUNT; ++i) {
        if (KzGainStageBlock* s = stages_[i]) {
            s->meterA.ReadDb(&record[kStageMeterEntry[i]]);
            s->meterB.ReadDb(&record[kStageMeterEntry[i] + 1]);
        }
    }
    // The variant fills its own entries after the stages, and the level words below are built
    // afterwards from entries 0, 2 and 3, so they use whatever the record then holds. With no
    // active variant the answer is 0.
    const std::uint32_t result = active_ != nullptr ? active_->ReadMeters(record, entries) : 0;
    inputLevelWord_ = KzMakeInputLevelWord(LevelFromDb(record[0].db), ClipOf(record[0]));
    outputLevelWord_ =
        KzMakeOutputLevelWord(LevelFromDb(record[2].db), ClipOf(record[2]), ClipOf(record[3]));
    return result;
}

std::uint32_t KzToneEngine::HandleMessage(const KzEngineMessage* message) {
    if (message == nullptr) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    if (message->word >= KZ_ENGINE_VARIANT_WORD_MIN) {
        if (active_ == nullptr) {
            return KZ_ENGINE_ERR_NO_VARIANT;
        }
        // The variant receives a copy through a non-const pointer, so it can change the copy but
        // never the caller's message.
        KzEngineMessage copy = *message;
        return active_->HandleMessage16(&copy);
    }
    return HandleEngineMessage(message->word, message->value);
}

std::uint32_t KzToneEngine::HandlePackedMessage(KzPackedEngineMessage message) {
    const std::uint32_t word = KzPackedWord(message);
    if (word >= KZ_ENGINE_VARIANT_WORD_MIN) {
        if (active_ == nullptr) {
            return KZ_ENGINE_ERR_NO_VARIANT;
        }
        // The packed form goes to the variant whole, without a copy.
        return active_->HandleMessage64(message);
    }
    return HandleEngineMessage(word, KzPackedValue(message));
}

KzGainStageBlock* KzToneEngine::TargetStage(std::uint32_t target) const {
    // Targets 0 to 3 map to stages 1 to 4; target 4 or more gives null.
    return TargetNamesStage(target) ? stages_[KZ_STAGE_OUTPUT0 + target] : nullptr;
}

std::uint32_t KzToneEngine::HandleEngineMessage(std::uint32_t word, std::uint32_t value) {
    // Every value is read both as raw bits and as a float; only gain, balance and input gain
    // refuse a bad float.
    const bool acceptable = KzIsAcceptableFloatBits(value);
    const float f = KzFloatFromBits(value);
    const std::uint32_t target = KzMessageTarget(word);
    const bool namesStage = TargetNamesStage(target);
    // A named stage that does not exist yet (before Configure, or after its allocation failed)
    // cannot take the change: answer 1 rather than touch it.
    KzGainStageBlock* const stage = TargetStage(target);
    KzGainStageBlock* const inputStage = stages_[KZ_STAGE_INPUT];

    switch (KzMessageId(word)) {
        case KZ_ENGINE_MSG_SET_STAGE_GAIN:
            if (!acceptable) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            // A target that names no output stage is accepted without effect, while a named stage
            // not yet built answers unsupported.
            if (!namesStage) {
                return KZ_ENGINE_OK;
            }
            return stage != nullptr ? stage->SetGain(f) : KZ_ENGINE_ERR_UNSUPPORTED;
        case KZ_ENGINE_MSG_SET_STAGE_INVERT:
            if (!namesStage) {
                return KZ_ENGINE_OK;
            }
            // Invert and mute take only the low byte of the value.
            return stage != nullptr ? stage->SetInvert(value & 0xFFu) : KZ_ENGINE_ERR_UNSUPPORTED;
        case KZ_ENGINE_MSG_SET_STAGE_MUTE:
            if (!namesStage) {
                return KZ_ENGINE_OK;
            }
            return stage != nullptr ? stage->SetMute(value & 0xFFu) : KZ_ENGINE_ERR_UNSUPPORTED;
        case KZ_ENGINE_MSG_SET_STAGE_BALANCE:
            if (!acceptable) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            if (!namesStage) {
                return KZ_ENGINE_OK;
            }
            return stage != nullptr ? stage->SetBalance(f) : KZ_ENGINE_ERR_UNSUPPORTED;
        case KZ_ENGINE_MSG_SET_MODE:
            if (value > KZ_ENGINE_MODE_MAX) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            mode_ = value;
            return KZ_ENGINE_OK;
        case KZ_ENGINE_MSG_READ_INPUT_METER:
            return inputStage != nullptr ? ReadInputMeter() : KZ_ENGINE_ERR_UNSUPPORTED;
        case KZ_ENGINE_MSG_GET_OUTPUT_METER_WORD:
            return outputLevelWord_;
        case KZ_ENGINE_MSG_ENABLE_NOTCH_BANK:
            return inputStage_.EnableNotchBank(value);
        case KZ_ENGINE_MSG_SET_SAMPLE_RATE:
            // The float is passed even when not acceptable; SetSampleRate then refuses it with 1,
            // not KZ_ENGINE_ERR_BAD_VALUE.
            return SetSampleRate(f);
        case KZ_ENGINE_MSG_SELECT_VARIANT:
            // Out-of-range types are refused here as a bad value, so only type 0 or an unbuildable
            // type reaches SelectVariant's refusals.
            if (value >= KZ_VARIANT_TYPE_COUNT) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            return SelectVariant(value);
        case KZ_ENGINE_MSG_GET_VARIANT_STATUS:
            return VariantStatusWord();
        case KZ_ENGINE_MSG_GET_INPUT_METER_WORD:
            return inputLevelWord_;
        case KZ_ENGINE_MSG_READ_INPUT_METER_PAIR:
            return inputStage != nullptr ? ReadInputMeterPair() : KZ_ENGINE_ERR_UNSUPPORTED;
        case KZ_ENGINE_MSG_GET_INPUT_METER_PAIR_WORD:
            return inputPairWord_;
        case KZ_ENGINE_MSG_SET_STAGE_FLAG:
            // Unlike the other stage messages, a target naming no output stage gets a null stage
            // here and answers unsupported.
            if (stage == nullptr) {
                return KZ_ENGINE_ERR_UNSUPPORTED;
            }
            stage->SetMono(value != 0);
            return KZ_ENGINE_OK;
        case KZ_ENGINE_MSG_SET_INPUT_GAIN:
            if (!acceptable) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            return inputStage != nullptr ? inputStage->SetGain(f) : KZ_ENGINE_ERR_UNSUPPORTED;
        case KZ_ENGINE_MSG_RESET:
            Reset();
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_ERR_UNSUPPORTED;
    }
}

namespace {

// Reads a meter's 16-bit level and clip flag, clearing both (the over counter stays).
std::int32_t ReadLevelAndClip(KzPeakMeter& meter, bool& clipped) {
    const std::int32_t level = meter.ReadAndClear();
    clipped = meter.TakeClip();
    return level;
}

}  // namespace

// Dereferences the input stage unchecked; its message checks that the stage exists first. Reading
// clears meter A, and the refreshed inputLevelWord_ is the same word ReadMeters rebuilds.
std::uint32_t KzToneEngine::ReadInputMeter() {
    KzGainStageBlock* const s = stages_[KZ_STAGE_INPUT];
    bool clipped = false;
    const std::int32_t level = ReadLevelAndClip(s->meterA, clipped);
    inputLevelWord_ = KzMakeInputLevelWord(level, clipped);
    return inputLevelWord_;
}

// Clears both input meters and refreshes both the single input word and the pair word from the
// same reads.
std::uint32_t KzToneEngine::ReadInputMeterPair() {
    KzGainStageBlock* const s = stages_[KZ_STAGE_INPUT];
    bool clipA = false;
    bool clipB = false;
    const std::int32_t levelA = ReadLevelAndClip(s->meterA, clipA);
    const std::int32_t levelB = ReadLevelAndClip(s->meterB, clipB);
    inputLevelWord_ = KzMakeInputLevelWord(levelA, clipA);
    inputPairWord_ = KzMakeInputPairWord(levelA, clipA, levelB, clipB);
    return inputPairWord_;
}

std::uint32_t KzToneEngine::VariantStatusWord() {
    // Before any successful selection variantType_ is 0, so the word is just the flag.
    std::uint32_t word = KZ_METER_WORD_FLAG | variantType_;
    if (active_ != nullptr && active_->IsActive()) {
        word |= KZ_VARIANT_STATUS_ACTIVE;
    }
    return word;
}

std::uint32_t KzToneEngine::LoadNotchBank(const void* payload, std::uint32_t bytes) {
    return inputStage_.LoadNotchBank(payload, bytes);
}

// Counts every cached variant, active or not, along with the trims, the input stage and each built
// gain stage.
std::uint32_t KzToneEngine::Sanitize() {
    std::uint32_t count = conversion_.SanitizeTrims() + inputStage_.Sanitize();
    for (KzGainStageBlock* s : stages_) {
        if (s != nullptr) {
            count += s->Sanitize();
        }
    }
    for (KzEngineVariant* v : variants_) {
        if (v != nullptr) {
            count += v->Sanitize();
        }
    }
    return count;
}
