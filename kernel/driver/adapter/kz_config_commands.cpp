// The KZ_CMD_CONFIG sub-commands (see kz_config_commands.h). Sets answer with reply length 0,
// gets with their value at +4 and reply length 8; a refused value ends with STATUS_UNSUCCESSFUL
// and reply length 0; an unknown sub-command with STATUS_NOT_IMPLEMENTED and the reply length as
// sent.
#include "kernel/driver/adapter/kz_config_commands.h"

#include <cmath>

#include "kernel/driver/adapter/kz_legacy_commands.h"
#include "kernel/driver/audio/channel_gain_bank.h"
#include "kernel/driver/driver/kz_driver.h"
#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/meters/kz_level_meters.h"
#include "kernel/driver/stream/engine_host_port.h"
#include "kernel/driver/stream/stream_bank_set.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "kernel/driver/usb/kz_vendor_channel.h"
#include "kernel/engine/tone_engine.h"
#include "shared/kz_legacy_request.h"

namespace {

// The level meters have this many entries; a hardware meter selects two of them.
constexpr std::uint32_t kLevelMeterSources = 30;
// Level-meter sources of the output pair (bank E) and the capture pair (bank A).
constexpr std::uint32_t kOutputLevelSource = 14;
// GetLevels reads this source and the next, so the output pair is 14 and 15 and the capture pair 6
// and 7; both pairs stay below kLevelMeterSources.
constexpr std::uint32_t kCaptureLevelSource = 6;
// The tone engine's switch message.
constexpr std::uint32_t kEngineSwitchWord = 0x30000;
// SET_OPTION values that clear and set the work-item mode.
constexpr std::uint32_t kOptionCompletionRoutine = 27;
// Only 27 and 28 change anything: 28 sets Parameters semode to 1 and 27 sets it to 0. Every other
// SET_OPTION value is still answered with Done.
constexpr std::uint32_t kOptionWorkItem = 28;
// Vendor controls of switch B.
constexpr std::uint8_t kSwitchBOn = 0x05;
// SendSwitchB sends 0x05 for any nonzero byte and 0x04 for zero.
constexpr std::uint8_t kSwitchBOff = 0x04;

// Gains step 0x10000 per dB, so the floor is -64 x 65536 = -4194304. For example, a request of
// 0x00010000 (+1 dB) on the output bank is stored as 0.
constexpr std::int32_t kOutputGainFloor = -64 * 0x10000;

// The reply for a completed set: reply length 0, with the status KzConfigReply starts with.
KzConfigReply Done() {
    KzConfigReply reply;
    reply.replyLength = 0;
    return reply;
}
// The reply for a refused value. STATUS_UNSUCCESSFUL is the default; SELECT_HW_METERS passes
// STATUS_INVALID_PARAMETER.
KzConfigReply Refused(NTSTATUS status = STATUS_UNSUCCESSFUL) {
    KzConfigReply reply;
    reply.status = status;
    reply.replyLength = 0;
    return reply;
}
// Forwards whatever status a lower call returned, success included, with reply length 0.
KzConfigReply StatusOf(NTSTATUS status) {
    KzConfigReply reply;
    reply.status = status;
    reply.replyLength = 0;
    return reply;
}
// One value in words[0], which the caller places at +4; the reply length of 8 covers it.
KzConfigReply Get(std::uint32_t value) {
    KzConfigReply reply;
    reply.replyLength = 8;
    reply.words[0] = value;
    reply.wordCount = 1;
    return reply;
}

// The bank a gain, mute or boost sub-command acts on, with what the commands store for it.
struct BankTarget {
    // The engine bank that ApplyGain and SetMute look up each time they run.
    KzStreamBank bank;
    // Points into g_KzCommandState. It holds the values the gets report and the gain that
    // ApplyGain reapplies.
    KzBankCommandState* state;
    bool clampGain;  // output gains are held to -64..0 dB
    int inputBoost;  // the streaming engine's input boost index (A 0, B 1), -1: none
};

// True when the streaming engine has the bank with that channel: bank E's gets answer 0 without.
bool HasChannel(KzStreamEnginePort* engine, KzStreamBank bank, std::uint32_t channel) {
    // Both the bank and that channel's smoother must exist. The engine may be null, and so may the
    // bank it returns.
    KzChannelGainBank* gains = engine != nullptr ? engine->Bank(bank) : nullptr;
    return gains != nullptr && gains->smoother(channel) != nullptr;
}

// Applies a stored gain to one channel of the bank, with the 18 dB boost while it is on.
void ApplyGain(KzStreamEnginePort* engine, const BankTarget& target, std::uint32_t channel) {
    // Applies the stored gain, not a request value, so SetBoost can reapply the current gains
    // after switching the boost.
    KzChannelGainBank* bank = engine != nullptr ? engine->Bank(target.bank) : nullptr;
    if (bank == nullptr || bank->smoother(channel) == nullptr) {
        return;  // a bank or channel that does not exist is skipped
    }
    // Channel is 0 or 1. Callers derive it as sub minus the left sub-command, so each right
    // sub-command must follow its left one by exactly 1.
    const std::int32_t gain = target.state->gain[channel];
    // The clamp flag passes through to KzDbToGain as well, so output gains are held to the clamp
    // range both when stored and when applied.
    KzDbToGain(bank->smoother(channel),
               target.state->boost != 0 ? KzBoostedGain(gain, KZ_INPUT_BANK_BOOST) : gain,
               target.clampGain);
}

// Stores first and then applies, so the value is kept even when no engine or bank is present. The
// gets of banks B, C, D and capture report it whether or not the bank exists.
KzConfigReply SetGain(KzStreamEnginePort* engine, const BankTarget& target, std::uint32_t channel,
                      std::uint32_t value) {
    auto gain = static_cast<std::int32_t>(value);
    // Only the output bank clamps. For example, 0xFFC00000 (-64 dB) is kept, and 0xFF000000 (-256
    // dB) becomes the floor.
    if (target.clampGain) {
        gain = gain > 0 ? 0 : (gain < kOutputGainFloor ? kOutputGainFloor : gain);
    }
    target.state->gain[channel] = gain;
    ApplyGain(engine, target, channel);
    return Done();
}

// Records the mute, then sets it on channels 0 and 1 of the bank where their smoothers exist. The
// stored gains are left untouched, so unmuting needs no gain reapply.
KzConfigReply SetMute(KzStreamEnginePort* engine, const BankTarget& target, bool on) {
    target.state->mute = on ? 1 : 0;
    KzChannelGainBank* bank = engine != nullptr ? engine->Bank(target.bank) : nullptr;
    // The loop ends at once when the bank is missing; the stored mute still changes.
    for (std::uint32_t channel = 0; bank != nullptr && channel < 2; ++channel) {
        if (KzGainSmoother* smoother = bank->smoother(channel)) {
            smoother->SetMute(on);
        }
    }
    return Done();
}

// Records the boost, then reapplies the stored gain of both channels so the boosted or plain value
// takes effect at once.
KzConfigReply SetBoost(KzStreamEnginePort* engine, const BankTarget& target, bool on) {
    target.state->boost = on ? 1 : 0;
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        ApplyGain(engine, target, channel);
        // The streaming engine keeps the input boosts too, so that configuring the tone engine
        // after a restart brings them back.
        if (engine != nullptr && target.inputBoost >= 0) {
            // Only capture (index 0) and bank B (index 1) have an inputBoost; mix banks C and D
            // are skipped here.
            engine->SetInputBankBoost(static_cast<std::uint32_t>(target.inputBoost), channel, on);
        }
    }
    return Done();
}

// Two level-meter sources as (int)(10^(dB / 20) x 32767) << 8, then the current word size.
KzConfigReply GetLevels(KzStreamEnginePort* engine, std::uint32_t firstSource) {
    // Twenty reply bytes hold three words: two levels and the word size.
    KzConfigReply reply;
    reply.replyLength = 20;
    reply.wordCount = 3;
    for (std::uint32_t i = 0; i < 2; ++i) {
        // The value starts at the meter floor, so without an engine the level is computed from
        // KZ_METER_FLOOR_DB.
        float db = KZ_METER_FLOOR_DB;
        if (engine != nullptr) {
            engine->ReadMeterSource(firstSource + i, &db);
        }
        // For example, 0 dB gives 32767 and then 0x7FFF00; -6.02 dB gives 0.5 x 32767, truncated
        // to 16383, and then 0x3FFF00.
        const auto level = static_cast<std::int32_t>(std::pow(10.0f, db / 20.0f) * 32767.0f);
        reply.words[i] = static_cast<std::uint32_t>(level) << 8;
    }
    // Reports 0 for the word size when there is no engine.
    reply.words[2] = engine != nullptr ? engine->CurrentWordSize() : 0;
    return reply;
}

// SET_FORMAT: the word size and rate pairs that have a format index of their own.
KzConfigReply SetFormat(KzStreamEnginePort* engine, std::uint32_t wordSize, std::uint32_t rate) {
    // Five pairs in all. Any other combination, such as 16 bits at 39062 Hz, is refused with
    // STATUS_INVALID_PARAMETER.
    struct Pair {
        std::uint32_t wordSize, rate, index;
    };
    static constexpr Pair kPairs[] = {
        {16, 44100, 0}, {24, 44100, 1}, {16, 48000, 2}, {24, 48000, 3}, {24, 39062, 4}};
    // For example, a request of 24 bits at 48000 Hz matches the fourth entry and stores format
    // index 3.
    for (const Pair& pair : kPairs) {
        if (pair.wordSize == wordSize && pair.rate == rate) {
            if (engine != nullptr) {
                engine->StoreFormat(rate, wordSize, pair.index);
            }
            // A match is answered with a default reply even when there is no engine to store the
            // format in.
            return KzConfigReply{};
        }
    }
    KzConfigReply reply;
    reply.status = STATUS_INVALID_PARAMETER;
    return reply;
}

// A changed Parameters value that the stream picks up by reconfiguring; the values are saved.
KzConfigReply Reconfigure(KzStreamEnginePort* engine) {
    if (engine != nullptr) {
        engine->ReConfigure();
    }
    if (KzDriver* driver = KzDriver::Instance()) {
        driver->SaveParameters();
    }
    return Done();
}

// Any nonzero byte turns switch A on. Without a published vendor channel the answer is
// STATUS_UNSUCCESSFUL.
NTSTATUS SendSwitchA(std::uint8_t value) {
    KzVendorChannel* vendor = KzVendorChannel::Published();
    return vendor != nullptr ? vendor->SetSwitchA(value != 0) : STATUS_UNSUCCESSFUL;
}

NTSTATUS SendSwitchB(std::uint8_t value) {
    KzVendorChannel* vendor = KzVendorChannel::Published();
    return vendor != nullptr ? vendor->SendControl(value != 0 ? kSwitchBOn : kSwitchBOff)
                             : STATUS_UNSUCCESSFUL;
}

// Only 0 and 1 are accepted. The value is recorded only when the engine answers 0, so the get
// keeps the last value the engine accepted.
KzConfigReply SetEngineSwitch(KzStreamEnginePort* engine, std::uint32_t value) {
    if (value > 1) {
        return Refused();
    }
    KzEngineHostPort* host = engine != nullptr ? engine->Host() : nullptr;
    KzEngineMessage message{};
    message.word = kEngineSwitchWord;
    message.value = value;
    const std::uint32_t answer =
        host != nullptr ? host->SendMessage(&message) : KZ_ENGINE_NO_ENGINE;
    if (answer != 0) {
        return Refused();  // the engine did not take it: nothing recorded
    }
    g_KzCommandState.engineSwitch = value;
    return Done();
}

}  // namespace

// Runs one sub-command against the shared g_KzCommandState. The bank targets are rebuilt on each
// call and point at that state, so sets and gets of the same bank see the same values.
KzConfigReply KzRunConfigSub(KzUsbDevice* device, std::uint8_t sub, const KzConfigArgs& args) {
    KzCommandState& state = g_KzCommandState;
    KzStreamEnginePort* engine = device != nullptr ? device->StreamEngine() : nullptr;
    KzEngineHostPort* host = engine != nullptr ? engine->Host() : nullptr;
    // Capture and bank B are the only targets with an input boost index; output is the only one
    // that clamps.
    const BankTarget capture{KZ_BANK_CAPTURE_A, &state.capture, false, 0};
    const BankTarget inputB{KZ_BANK_CAPTURE_B, &state.inputB, false, 1};
    const BankTarget mixC{KZ_BANK_MIX_C, &state.mixC, false, -1};
    const BankTarget mixD{KZ_BANK_MIX_D, &state.mixD, false, -1};
    const BankTarget output{KZ_BANK_OUTPUT_E, &state.output, true, -1};
    const std::uint32_t value = args.value;
    switch (sub) {
        // --- sets ------------------------------------------------------------------------------
        case KZ_SUB_SET_ENGINE_ACTIVE:
            // Values 0 through 30 are stored. The host only learns on or off: any nonzero value
            // activates it.
            if (value > 30) {
                return Refused();
            }
            state.engineActive = value;
            if (host != nullptr) {
                host->SetEngineActive(value != 0);
            }
            return Done();
        case KZ_SUB_SET_OPTION:
            if (value == kOptionCompletionRoutine || value == kOptionWorkItem) {
                g_KzParameters.semode = value == kOptionWorkItem ? 1 : 0;
                if (engine != nullptr) {
                    engine->SetWorkItemMode(value == kOptionWorkItem);
                }
                if (KzDriver* driver = KzDriver::Instance()) {
                    driver->SaveParameters();
                }
            }
            return Done();
        case KZ_SUB_SET_URB_MODE:
            // URB modes 0 to 2 are accepted. The value is not kept here but in the engine, which
            // the get reads back.
            if (value > 2) {
                return Refused();
            }
            if (engine != nullptr) {
                engine->SetUrbMode(value);
            }
            return Done();
        case KZ_SUB_SET_PPU: {
            // The value is clamped to 1..6: 0 becomes 1, 9 becomes 6, and 4 stays 4. It is then
            // saved through Reconfigure.
            const std::uint32_t ppu = value == 0 ? 1 : (value > 6 ? 6 : value);
            g_KzParameters.ppu = ppu;
            KzStatisticsStore(KzStatPpu, ppu);
            return Reconfigure(engine);
        }
        case KZ_SUB_SET_SAMPLE_RATE:
            // Changes only the rate and keeps the current word size. The engine's status is
            // returned with reply length 0.
            return StatusOf(engine != nullptr ? engine->SetFormat(value, engine->CurrentWordSize())
                                              : STATUS_UNSUCCESSFUL);
        case KZ_SUB_SET_WORD_SIZE:
            return StatusOf(engine != nullptr ? engine->SetFormat(engine->CurrentRate(), value)
                                              : STATUS_UNSUCCESSFUL);
        case KZ_SUB_SET_STREAM_FLAG_B:
        case KZ_SUB_SET_STREAM_FLAG_A:
            // Both flags take only 0 or 1. The one arm writes to whichever flag the sub-command
            // names.
            if (value > 1) {
                return Refused();
            }
            (sub == KZ_SUB_SET_STREAM_FLAG_A ? state.streamFlagA : state.streamFlagB) = value;
            return Done();
        case KZ_SUB_SET_FORMAT:
            // The word size in the byte at +4, the rate in the u32 at +8.
            return SetFormat(engine, args.byte4, args.value2);
        case KZ_SUB_SET_OUTPUT_MUTE:
            // Values above 1 are refused; 0 unmutes and 1 mutes both output channels.
            return value > 1 ? Refused() : SetMute(engine, output, value != 0);
        case KZ_SUB_SET_OUTPUT_GAIN_L:
        case KZ_SUB_SET_OUTPUT_GAIN_R:
            // Channel 0 is left and 1 is right.
            return SetGain(engine, output, sub - KZ_SUB_SET_OUTPUT_GAIN_L, value);
        // These sub-commands are acknowledged and change nothing.
        case 0x13:
        case 0x18:
        case 0x19:
            return Done();
        case KZ_SUB_SET_ENGINE_SWITCH:
            return SetEngineSwitch(engine, value);
        case KZ_SUB_SET_BANK_C_MUTE:
            // Bank C and D mutes read value2, not value: any nonzero value2 mutes.
            return SetMute(engine, mixC, args.value2 != 0);
        case KZ_SUB_SET_TRACE_MARK:
            // Records the mark together with the completed-sets count at that moment.
            state.traceMark = value;
            state.traceMarkSets = KzStatisticsRead(KzStatCompletedSets);
            return Done();
        case KZ_SUB_SET_BANK_C_GAIN_L:
        case KZ_SUB_SET_BANK_C_GAIN_R:
            return SetGain(engine, mixC, sub - KZ_SUB_SET_BANK_C_GAIN_L, value);
        case KZ_SUB_SET_CAPTURE_GAIN_L:
        case KZ_SUB_SET_CAPTURE_GAIN_R:
            return SetGain(engine, capture, sub - KZ_SUB_SET_CAPTURE_GAIN_L, value);
        case KZ_SUB_SET_BANK_C_BOOST:
            return SetBoost(engine, mixC, value != 0);
        case KZ_SUB_SET_BANK_D_GAIN_L:
        case KZ_SUB_SET_BANK_D_GAIN_R:
            return SetGain(engine, mixD, sub - KZ_SUB_SET_BANK_D_GAIN_L, value);
        case KZ_SUB_SET_BANK_B_GAIN_L:
        case KZ_SUB_SET_BANK_B_GAIN_R:
            return SetGain(engine, inputB, sub - KZ_SUB_SET_BANK_B_GAIN_L, value);
        case KZ_SUB_SET_BANK_D_BOOST:
            return SetBoost(engine, mixD, value != 0);
        case KZ_SUB_SET_BANK_D_MUTE:
            return SetMute(engine, mixD, args.value2 != 0);
        case KZ_SUB_SET_CAPTURE_BOOST:
            return SetBoost(engine, capture, value != 0);
        case KZ_SUB_SET_BANK_B_BOOST:
            return SetBoost(engine, inputB, value != 0);
        case KZ_SUB_SET_DEFAULT_SAMPLE_RATE:
            // Stored without a range check, then applied by reconfiguring and saving.
            g_KzParameters.DefaultSampleRate = value;
            return Reconfigure(engine);
        case KZ_SUB_SET_FORMAT_LOCK:
            g_KzParameters.EngineFormatLock = value != 0 ? 1 : 0;
            return Reconfigure(engine);
        case KZ_SUB_SET_DEFAULT_WORD_SIZE:
            g_KzParameters.DefaultWordSize = value;
            return Reconfigure(engine);
        case KZ_SUB_SET_SWITCH_A:
            // Switch A, switch B and input selection all take their value from the byte at +4.
            return StatusOf(SendSwitchA(args.byte4));
        case KZ_SUB_SET_SWITCH_B:
            return StatusOf(SendSwitchB(args.byte4));
        case KZ_SUB_SELECT_INPUT:
            return StatusOf(engine != nullptr ? engine->SelectInput(args.byte4)
                                              : STATUS_UNSUCCESSFUL);
        case KZ_SUB_SELECT_HW_METERS:
            // The level meters hand these two entries to the hardware meters from their next
            // read on. A pair the meters refuse (an index of 30 or more) leaves the old pair.
            if (args.byte4 >= kLevelMeterSources || args.byte5 >= kLevelMeterSources) {
                // Both indexes are checked before anything changes, so a half-valid pair leaves
                // the meters as they were.
                return Refused(STATUS_INVALID_PARAMETER);
            }
            // With no engine or meters, the valid pair is still answered with Done.
            if (KzLevelMeters* meters = engine != nullptr ? engine->LevelMeters() : nullptr) {
                meters->SelectSources(args.byte4, args.byte5);
            }
            return Done();

        // --- gets ------------------------------------------------------------------------------
        case KZ_SUB_GET_START_OFFSET:
            // Engine-backed gets answer 0 when there is no engine.
            return Get(engine != nullptr ? engine->StartFrameOffset() : 0);
        case KZ_SUB_GET_URB_MODE:
            return Get(engine != nullptr ? engine->UrbMode() : 0);
        case KZ_SUB_GET_PPU:
            return Get(g_KzParameters.ppu);
        case KZ_SUB_GET_SAMPLE_RATE:
            return Get(engine != nullptr ? engine->CurrentRate() : 0);
        case KZ_SUB_GET_WORD_SIZE:
            return Get(engine != nullptr ? engine->CurrentWordSize() : 0);
        case KZ_SUB_GET_STREAM_FLAG_B:
            return Get(state.streamFlagB);
        case KZ_SUB_GET_STREAM_FLAG_A:
            return Get(state.streamFlagA);
        case KZ_SUB_GET_OUTPUT_MUTE:
            // Output mute and gains answer 0 when bank E lacks that channel, even when a value is
            // stored. The other banks' gets below report the stored value without that check.
            return Get(HasChannel(engine, KZ_BANK_OUTPUT_E, 0) ? state.output.mute : 0);
        case KZ_SUB_GET_OUTPUT_GAIN_L:
        case KZ_SUB_GET_OUTPUT_GAIN_R: {
            const std::uint32_t channel = sub - KZ_SUB_GET_OUTPUT_GAIN_L;
            return Get(HasChannel(engine, KZ_BANK_OUTPUT_E, channel)
                           ? static_cast<std::uint32_t>(state.output.gain[channel])
                           : 0);
        }
        case KZ_SUB_GET_OUTPUT_LEVELS:
            return GetLevels(engine, kOutputLevelSource);
        // A get that answers with reply length 0 and no value.
        case 0x98:
            return Done();
        case KZ_SUB_GET_ENGINE_SWITCH:
            return Get(state.engineSwitch);
        case KZ_SUB_GET_ENGINE_VERSION: {
            KzToneEngine* toneEngine = host != nullptr ? host->Engine() : nullptr;
            // Answers 0 without a host or a tone engine.
            return Get(toneEngine != nullptr ? toneEngine->versionWord() : 0);
        }
        case KZ_SUB_GET_BANK_C_MUTE:
            return Get(state.mixC.mute);
        case KZ_SUB_GET_STREAM_TIMING: {
            // Without an engine, the three words come from a default KzStreamTimingAverages.
            const KzStreamTimingAverages timing =
                engine != nullptr ? engine->TakeStreamTiming() : KzStreamTimingAverages{};
            KzConfigReply reply;
            // Sixteen bytes cover the header word and the three timing words.
            reply.replyLength = 16;
            reply.words[0] = timing.interval;
            reply.words[1] = timing.processing;
            reply.words[2] = timing.count;
            reply.wordCount = 3;
            return reply;
        }
        case KZ_SUB_GET_BANK_C_GAIN_L:
        case KZ_SUB_GET_BANK_C_GAIN_R:
            return Get(static_cast<std::uint32_t>(state.mixC.gain[sub - KZ_SUB_GET_BANK_C_GAIN_L]));
        case 0xAC:
            // Answered with a default reply and no value.
            return KzConfigReply{};
        case KZ_SUB_GET_CAPTURE_LEVELS:
            return GetLevels(engine, kCaptureLevelSource);
        case KZ_SUB_GET_CAPTURE_GAIN_L:
        case KZ_SUB_GET_CAPTURE_GAIN_R:
            return Get(
                static_cast<std::uint32_t>(state.capture.gain[sub - KZ_SUB_GET_CAPTURE_GAIN_L]));
        case KZ_SUB_GET_BANK_C_BOOST:
            return Get(state.mixC.boost);
        case KZ_SUB_GET_BANK_D_GAIN_L:
        case KZ_SUB_GET_BANK_D_GAIN_R:
            return Get(static_cast<std::uint32_t>(state.mixD.gain[sub - KZ_SUB_GET_BANK_D_GAIN_L]));
        case KZ_SUB_GET_BANK_B_GAIN_L:
        case KZ_SUB_GET_BANK_B_GAIN_R:
            return Get(
                static_cast<std::uint32_t>(state.inputB.gain[sub - KZ_SUB_GET_BANK_B_GAIN_L]));
        case KZ_SUB_GET_BANK_D_BOOST:
            return Get(state.mixD.boost);
        case KZ_SUB_GET_BANK_D_MUTE:
            return Get(state.mixD.mute);
        case KZ_SUB_GET_CAPTURE_BOOST:
            return Get(state.capture.boost);
        case KZ_SUB_GET_BANK_B_BOOST:
            return Get(state.inputB.boost);
        case KZ_SUB_GET_DEFAULT_SAMPLE_RATE:
            return Get(g_KzParameters.DefaultSampleRate);
        case KZ_SUB_GET_FORMAT_LOCK:
            return Get(g_KzParameters.EngineFormatLock);
        case KZ_SUB_GET_STREAM_ACTIVE:
            return Get(engine != nullptr && engine->IsStreaming() ? 1 : 0);
        case KZ_SUB_GET_ASIO_ACTIVE:
            // While the stream runs: always on the 39062 Hz models, else while the client runs.
            return Get(engine != nullptr && engine->IsStreaming() &&
                               (device->Caps().rate39062 || engine->AsioRunning())
                           ? 1
                           : 0);
        case KZ_SUB_GET_DEFAULT_WORD_SIZE:
            return Get(g_KzParameters.DefaultWordSize);
        case KZ_SUB_GET_SELECTED_INPUT:
            return Get(g_KzParameters.SelectedInput);
        // Unknown sub-commands keep the reply length of a default reply and report
        // STATUS_NOT_IMPLEMENTED.
        default: {
            KzConfigReply reply;
            reply.status = STATUS_NOT_IMPLEMENTED;
            return reply;
        }
    }
}
