// The eight-input interfaces' model control.
#include "kernel/driver/model/kz_tawny_model_control.h"

#include <cstring>

#include "kernel/driver/audio/channel_gain_bank.h"
#include "kernel/driver/device_caps.h"
#include "kernel/driver/stream/engine_host_port.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "kernel/engine/engine_message.h"
#include "shared/kz_device_ids.h"

namespace {

// Registry value bases for the settings. The one- and two-index loads and saves append the input,
// output, pair or mix numbers to them. Renaming one leaves values saved under the old name unread,
// so those settings fall back to their defaults.
constexpr char16_t kHwInput[] = u"HWInput";
constexpr char16_t kHwMonitorOutputGain[] = u"HWMonitorOutputGain";
constexpr char16_t kRouting[] = u"Routing";
constexpr char16_t kHwClockSource[] = u"HWClockSource";
constexpr char16_t kHwStereoInputPair[] = u"HWStereoInputPair";
constexpr char16_t kHwMonitorMute[] = u"HWMonitorMute";
constexpr char16_t kHwMonitorGain[] = u"HWMonitorGain";
constexpr char16_t kSpMonitorMute[] = u"KzSPMonitorMute";
constexpr char16_t kSpMonitorGain[] = u"KzSPMonitorGain";
constexpr char16_t kVuMeterSource[] = u"VuMeterSource";

// Lower clamp for second-monitor gains handed to the engine smoothers: a requested gain of 0
// reaches the smoother as 1e-15, never as zero.
constexpr float kAntiDenormal = 1e-15f;

// memcpy reads the word without any alignment requirement and in host byte order. The caller's
// length checks must already cover offset + 4 bytes.
std::uint32_t WordAt(const std::uint8_t* message, std::uint32_t offset) {
    std::uint32_t word;
    std::memcpy(&word, message + offset, 4);
    return word;
}

// The device's code of an input source.
std::uint32_t InputCode(std::uint32_t source) {
    // Sources 1, 2 and 3 map to device codes 0, 1 and 3. Every other value falls to 2, including
    // source 0, which ResetDefaults gives inputs 0 and 1.
    switch (source) {
        case 1:
            return 0;
        case 2:
            return 1;
        case 3:
            return 3;
        default:
            return 2;
    }
}

// The VU source word of a source; false for a source the device has no word for.
bool VuSourceWord(std::uint32_t source, std::uint32_t* word) {
    // Sources 0..3 give 1024, 1026, 1028, 1030. Sources 4 and 5 both give 512. Sources 6..9 give
    // 1040..1046; for example, source 7 gives 1040 + 2 = 1042.
    if (source <= 3) {
        *word = 1024 + 2 * source;
    } else if (source == 4 || source == 5) {
        *word = 512;
    } else if (source <= 9) {
        *word = 1040 + 2 * (source - 6);
    } else {
        return false;
    }
    return true;
}

// One routing mode: option goes to the engine host's SetVariantOption, while a and b go to the
// engine's SetInputRouting.
struct RoutingChoice {
    std::uint32_t option;
    std::uint8_t a;
    std::uint8_t b;
};
// Indexed by the routing mode, so modes 0..4 are applied. For example, mode 2 selects option 3
// with input routing (0, 1).
constexpr RoutingChoice kRoutings[] = {{5, 0, 0}, {5, 1, 1}, {3, 0, 1}, {1, 0, 1}, {1, 0, 0}};

}  // namespace

// --- received messages -------------------------------------------------------------------------

KzTawnyModelControlBase::KzTawnyModelControlBase()
    : KzFramedModelControl(KZ_MODEL_CLASS_EIGHT_INPUT) {}

void KzTawnyModelControlBase::OnDeviceMessage(const std::uint8_t* message, std::uint32_t length) {
    // A length above 3 makes the first word readable. A message of the trellup kind is forwarded
    // whole, before the 16-byte minimum below applies.
    if (length > 3 && KzDevMsgKind(WordAt(message, 0)) == KZ_DEVMSG_KIND_TRELLUP) {
        PostToTrellup(message, length);
        return;
    }
    // Any other message shorter than 16 bytes is dropped before the command and first argument
    // words are read.
    if (length < 16) {
        return;
    }
    const std::uint32_t command = WordAt(message, KZ_DEVMSG_COMMAND_AT);
    const std::uint32_t arg = WordAt(message, KZ_DEVMSG_ARG0_AT);
    // Meter commands carry the meter number in the low bits. For example, a reply to GET_METER_LOW
    // + 5 has family GET_METER_LOW and index 5, taken from command & 0xFF.
    const std::uint32_t family = command & 0xFFFF0000u;
    if (command == KZ_DEVMSG_GET_VERSION) {
        OnVersion(arg);
    } else if (family == KZ_DEVMSG_GET_METER_LOW || family == KZ_DEVMSG_GET_METER_HIGH) {
        // The clip word is read only when the message holds 20 bytes. Otherwise a null pointer
        // tells OnMeterReply to keep the stored clip flag.
        const std::uint32_t clip = length >= 20 ? WordAt(message, KZ_DEVMSG_ARG1_AT) : 0;
        OnMeterReply(family == KZ_DEVMSG_GET_METER_HIGH, command & 0xFF, arg,
                     length >= 20 ? &clip : nullptr);
    } else if (command == KZ_DEVMSG_CONTROL_EVENT_0 || command == KZ_DEVMSG_CONTROL_EVENT_1) {
        // Event 0 or 1 becomes button 0 or 1. The state is inverted: an argument of 0 reports
        // state 1, and any other argument reports 0.
        OnControlEvent(command == KZ_DEVMSG_CONTROL_EVENT_0 ? 0 : 1, arg == 0 ? 1 : 0);
    } else if (command == KZ_DEVMSG_CONTROL_VALUE) {
        // Only the argument's low byte is kept; OnControlValue scales it.
        OnControlValue(static_cast<std::uint8_t>(arg & 0xFF));
    }
}

// --- construction and bind ---------------------------------------------------------------------

KzTawnyModelControl::KzTawnyModelControl(std::uint16_t productId) : productId_(productId) {
    // Filling the defaults here lets the getters answer before Bind loads the registry. Nothing is
    // saved or sent at this point.
    ResetDefaults();
}

// Any other product id yields nullptr, and that is what KeepDevice receives as the settings key.
const char16_t* KzTawnyModelControl::SettingsKeyOf(std::uint16_t productId) {
    switch (productId) {
        case KZ_PID_VELLOQ_TAWNY:
            return u"KzVloqTawny";
        case KZ_PID_TAWNY:
            return u"KzTawny";
        default:
            return nullptr;
    }
}

KzResult KzTawnyModelControl::ResetDefaults() {
    // Inputs 0 and 1 start on source 0; the rest start on source 2.
    static constexpr std::uint32_t kSources[KZ_TAWNY_INPUTS] = {0, 0, 2, 2, 2, 2, 2, 2};
    for (std::uint32_t i = 0; i < KZ_TAWNY_INPUTS; ++i) {
        inputSource_[i] = kSources[i];
        monitorOutputGain_[i] = 1.0f;
        for (std::uint32_t o = 0; o < KZ_TAWNY_OUTPUTS; ++o) {
            monitorMute_[i][o] = 1;
            // Every matrix cell starts muted. Its gain is 1 where input and output share parity
            // (0→0, 0→2, 1→1) and 0 elsewhere, so unmuting a cell restores that pattern.
            monitorGain_[i][o] = (i % 2) == (o % 2) ? 1.0f : 0.0f;
        }
        meterLow_[i] = meterHigh_[i] = 0;
        clipLow_[i] = clipHigh_[i] = 0;
    }
    clockSource_ = 0;
    routing_ = 0;
    for (std::uint32_t p = 0; p < KZ_TAWNY_PAIRS; ++p) {
        // Pair 0 starts as 0 and every other pair as 1.
        stereoInputPair_[p] = p == 0 ? 0 : 1;
    }
    for (std::uint32_t m = 0; m < KZ_TAWNY_MIXES; ++m) {
        for (std::uint32_t c = 0; c < KZ_TAWNY_MIX_CHANNELS; ++c) {
            // Channels 0 and 1 of each second mix start open at gain 1; the remaining channels
            // start muted at gain 0.
            const bool open = c < 2;
            secondMonitorMute_[m][c] = open ? 0 : 1;
            secondMonitorGain_[m][c] = open ? 1.0f : 0.0f;
        }
    }
    vuMeterSource_ = 0;
    // This value is only a starting point in memory. ResendSettings clears it and sends 44100.
    sampleRate_ = 48000;
    return KZ_S_OK;
}

// Floats are saved as their bit patterns (KzFloatBits), so the loaded word is turned back with
// KzBitsFloat before the check.
void KzTawnyModelControl::LoadFloat1(const char16_t* name, std::uint32_t a, float* field) {
    std::uint32_t bits = 0;
    // A value that is not a usable float keeps the default.
    if (LoadValue1(name, a, &bits) && KzIsAcceptableFloat(KzBitsFloat(bits))) {
        *field = KzBitsFloat(bits);
    }
}

// Same as LoadFloat1, with a name taking two indexes.
void KzTawnyModelControl::LoadFloat2(const char16_t* name, std::uint32_t a, std::uint32_t b,
                                     float* field) {
    std::uint32_t bits = 0;
    if (LoadValue2(name, a, b, &bits) && KzIsAcceptableFloat(KzBitsFloat(bits))) {
        *field = KzBitsFloat(bits);
    }
}

// Integer settings go straight into the fields with no range check. Bad values surface only when
// ResendSettings passes them to the setters; for example, a stored routing of 7 is kept but
// applies nothing.
void KzTawnyModelControl::LoadSettings() {
    for (std::uint32_t n = 0; n < KZ_TAWNY_INPUTS; ++n) {
        LoadValue1(kHwInput, n, &inputSource_[n]);
        LoadFloat1(kHwMonitorOutputGain, n, &monitorOutputGain_[n]);
    }
    LoadValue(kRouting, &routing_);
    LoadValue(kHwClockSource, &clockSource_);
    for (std::uint32_t p = 0; p < KZ_TAWNY_PAIRS; ++p) {
        LoadValue1(kHwStereoInputPair, p, &stereoInputPair_[p]);
    }
    for (std::uint32_t i = 0; i < KZ_TAWNY_INPUTS; ++i) {
        for (std::uint32_t o = 0; o < KZ_TAWNY_OUTPUTS; ++o) {
            LoadValue2(kHwMonitorMute, i, o, &monitorMute_[i][o]);
            LoadFloat2(kHwMonitorGain, i, o, &monitorGain_[i][o]);
        }
    }
    for (std::uint32_t m = 0; m < KZ_TAWNY_MIXES; ++m) {
        for (std::uint32_t c = 0; c < KZ_TAWNY_MIX_CHANNELS; ++c) {
            LoadValue2(kSpMonitorMute, m, c, &secondMonitorMute_[m][c]);
            LoadFloat2(kSpMonitorGain, m, c, &secondMonitorGain_[m][c]);
        }
    }
    LoadValue(kVuMeterSource, &vuMeterSource_);
}

// KeepDevice must come first so that the settings key and Device() exist for the loads and sends
// that follow.
KzResult KzTawnyModelControl::Bind(PDEVICE_OBJECT deviceObject, KzUsbDevice* device) {
    KeepDevice(deviceObject, device, SettingsKeyOf(productId_));
    KzResult result;
    {
        // Every setting is loaded, then sent and saved again: one open key for all of them.
        SettingsKeyHold hold(*this);
        // Loading must precede the resend. Each setter saves as it sends, so resending first would
        // write the defaults over the stored settings.
        LoadSettings();
        result = ResendSettings();
    }
    // Its result is ignored; Bind reports only the result of ResendSettings.
    QueryVersion();
    return result;
}

// Each setter stores, saves and sends its value, and their individual results are discarded.
// Stereo input pairs are not resent, because SetStereoInputPair never tells the unit anything.
KzResult KzTawnyModelControl::ResendSettings() {
    for (std::uint32_t n = 0; n < KZ_TAWNY_INPUTS; ++n) {
        SetInput(n, inputSource_[n]);
        SetMonitorOutputGain(n, monitorOutputGain_[n]);
    }
    SetRouting(static_cast<std::uint8_t>(routing_));
    SetClockSource(static_cast<std::uint8_t>(clockSource_));
    for (std::uint32_t i = 0; i < KZ_TAWNY_INPUTS; ++i) {
        for (std::uint32_t o = 0; o < KZ_TAWNY_OUTPUTS; ++o) {
            // SetMonitorMute itself calls SetMonitorGain, so each cell's gain goes out twice here:
            // once through the mute and once directly.
            SetMonitorMute(i, o, static_cast<std::uint8_t>(monitorMute_[i][o]));
            SetMonitorGain(i, o, monitorGain_[i][o]);
        }
    }
    for (std::uint32_t m = 0; m < KZ_TAWNY_MIXES; ++m) {
        for (std::uint32_t c = 0; c < KZ_TAWNY_MIX_CHANNELS; ++c) {
            SetSecondMonitorMute(m, c, static_cast<std::uint8_t>(secondMonitorMute_[m][c]));
            SetSecondMonitorGain(m, c, secondMonitorGain_[m][c]);
        }
    }
    SetVuMeterSource(static_cast<std::uint8_t>(vuMeterSource_));
    // Switch A is not stored and is sent as 0 on every resend.
    SetSwitchA(0);
    QueryVersion();
    // The unit runs at 44100 Hz until the stream asks for another rate: the rate is sent
    // whatever the control last remembered.
    sampleRate_ = 0;
    // Bind returns only this send's result; failures of the setters above go unreported.
    return SetSampleRate(44100);
}

// --- the unit ----------------------------------------------------------------------------------

KzResult KzTawnyModelControl::SetSampleRate(std::uint32_t rate) {
    // An unchanged rate sends nothing. The rate is stored before the send, so a failed send is not
    // retried when the same rate is asked for again.
    if (rate == sampleRate_) {
        return KZ_S_OK;
    }
    sampleRate_ = rate;
    return SendCommandValue(KZ_DEVMSG_SET_SAMPLE_RATE, KzDevMsgRateCode(rate));
}

// Stop and start use one command and differ only in the value: the stop guard or 0.
KzResult KzTawnyModelControl::StopDsp() {
    return SendCommandValue(KZ_DEVMSG_DSP_CONTROL, KZ_DEVMSG_DSP_STOP_GUARD);
}

KzResult KzTawnyModelControl::StartDsp() {
    return SendCommandValue(KZ_DEVMSG_DSP_CONTROL, 0);
}

// The reply arrives later through OnDeviceMessage, which hands its argument to OnVersion.
KzResult KzTawnyModelControl::QueryVersion() {
    return SendCommand(KZ_DEVMSG_GET_VERSION, nullptr, 0, KZ_DEVMSG_MODE_QUERY);
}

KzResult KzTawnyModelControl::SetSwitchA(std::uint8_t value) {
    return SendCommandValue(KZ_DEVMSG_SET_SWITCH_A, value);
}

// --- inputs and clock --------------------------------------------------------------------------

KzResult KzTawnyModelControl::SetInput(std::uint32_t input, std::uint32_t source) {
    // The source itself is not range-checked. It is stored and saved as given, and InputCode folds
    // unknown values to code 2.
    if (input >= KZ_TAWNY_INPUTS) {
        return KZ_E_INVALIDARG;
    }
    inputSource_[input] = source;
    // Storing and saving come before the send, so the setting survives even when the send fails.
    SaveValue1(kHwInput, input, source);
    // Each input has its own command; for example, input 3 uses SET_INPUT + 3.
    return SendCommandValue(KZ_DEVMSG_SET_INPUT + input, InputCode(source));
}

KzResult KzTawnyModelControl::GetInput(std::uint32_t input, std::uint8_t* source) {
    if (input >= KZ_TAWNY_INPUTS || source == nullptr) {
        return KZ_E_INVALIDARG;
    }
    *source = static_cast<std::uint8_t>(inputSource_[input]);
    return KZ_S_OK;
}

// No range check here. The unit hears only 0 or 1, while the stored value keeps what was given: a
// source of 2 sends 1, and GetClockSource still returns 2.
KzResult KzTawnyModelControl::SetClockSource(std::uint8_t source) {
    clockSource_ = source;
    SaveValue(kHwClockSource, source);
    return SendCommandValue(KZ_DEVMSG_SET_CLOCK_SOURCE, source != 0 ? 1 : 0);
}

KzResult KzTawnyModelControl::GetClockSource(std::uint8_t* source) {
    if (source == nullptr) {
        return KZ_E_INVALIDARG;
    }
    *source = static_cast<std::uint8_t>(clockSource_);
    return KZ_S_OK;
}

// The value is kept and saved only, and GetStereoInputPair folds any nonzero value to 1.
KzResult KzTawnyModelControl::SetStereoInputPair(std::uint32_t pair, std::uint8_t value) {
    if (pair >= KZ_TAWNY_PAIRS) {
        return KZ_E_INVALIDARG;
    }
    stereoInputPair_[pair] = value;
    SaveValue1(kHwStereoInputPair, pair, value);
    return KZ_S_OK;  // the device is not told
}

KzResult KzTawnyModelControl::GetStereoInputPair(std::uint32_t pair, std::uint8_t* value) {
    if (pair >= KZ_TAWNY_PAIRS || value == nullptr) {
        return KZ_E_INVALIDARG;
    }
    *value = stereoInputPair_[pair] != 0 ? 1 : 0;
    return KZ_S_OK;
}

// --- the monitor matrix ------------------------------------------------------------------------

KzResult KzTawnyModelControl::SetMonitorMute(std::uint32_t input, std::uint32_t output,
                                             std::uint8_t mute) {
    if (input >= KZ_TAWNY_INPUTS || output >= KZ_TAWNY_OUTPUTS) {
        return KZ_E_INVALIDARG;
    }
    monitorMute_[input][output] = mute;
    SaveValue2(kHwMonitorMute, input, output, mute);
    // Sending goes through SetMonitorGain, which resends the stored gain, or 0 when the cell is
    // muted. The mute's result is therefore that send's result.
    return SetMonitorGain(input, output, monitorGain_[input][output]);
}

KzResult KzTawnyModelControl::GetMonitorMute(std::uint32_t input, std::uint32_t output,
                                             std::uint8_t* mute) {
    if (input >= KZ_TAWNY_INPUTS || output >= KZ_TAWNY_OUTPUTS || mute == nullptr) {
        return KZ_E_INVALIDARG;
    }
    *mute = monitorMute_[input][output] != 0 ? 1 : 0;
    return KZ_S_OK;
}

KzResult KzTawnyModelControl::SetMonitorGain(std::uint32_t input, std::uint32_t output,
                                             float gain) {
    // The checks run before any state changes, so a rejected call leaves the stored gain, the
    // saved value and the unit untouched.
    if (input >= KZ_TAWNY_INPUTS || output >= KZ_TAWNY_OUTPUTS || !KzIsAcceptableFloat(gain)) {
        return KZ_E_INVALIDARG;
    }
    monitorGain_[input][output] = gain;
    SaveValue2(kHwMonitorGain, input, output, KzFloatBits(gain));
    // A muted cell sends 0 but keeps the real gain stored, so unmuting restores it.
    const float sent = monitorMute_[input][output] != 0 ? 0.0f : gain;
    // The offset is (input % 16) * 16 + output; for example, input 2 with output 5 uses
    // SET_MONITOR_GAIN + 37.
    return SendCommandValue(KZ_DEVMSG_SET_MONITOR_GAIN + (input % 16) * 16 + output,
                            KzFloatBits(sent));
}

KzResult KzTawnyModelControl::GetMonitorGain(std::uint32_t input, std::uint32_t output,
                                             float* gain) {
    if (input >= KZ_TAWNY_INPUTS || output >= KZ_TAWNY_OUTPUTS || gain == nullptr) {
        return KZ_E_INVALIDARG;
    }
    *gain = monitorGain_[input][output];
    return KZ_S_OK;
}

// Output gain ignores every mute and is sent as given.
KzResult KzTawnyModelControl::SetMonitorOutputGain(std::uint32_t output, float gain) {
    if (output >= KZ_TAWNY_OUTPUTS || !KzIsAcceptableFloat(gain)) {
        return KZ_E_INVALIDARG;
    }
    monitorOutputGain_[output] = gain;
    SaveValue1(kHwMonitorOutputGain, output, KzFloatBits(gain));
    return SendCommandValue(KZ_DEVMSG_SET_MONITOR_OUTPUT_GAIN + output, KzFloatBits(gain));
}

KzResult KzTawnyModelControl::GetMonitorOutputGain(std::uint32_t output, float* gain) {
    if (output >= KZ_TAWNY_OUTPUTS || gain == nullptr) {
        return KZ_E_INVALIDARG;
    }
    *gain = monitorOutputGain_[output];
    return KZ_S_OK;
}

// --- the second monitor mix ----------------------------------------------------------------------

KzGainSmoother* KzTawnyModelControl::SecondMonitorSmoother(std::uint32_t mix,
                                                           std::uint32_t channel) const {
    // The second mix lives in the stream engine's gain banks, not on the unit. Mix 0 starts at
    // bank G1 and any other mix at H1; channel / 2 picks the bank and channel % 2 picks the
    // smoother. For example, mix 1 channel 5 gives bank H1 + 2, smoother 1.
    KzStreamEnginePort* engine = Device() != nullptr ? Device()->StreamEngine() : nullptr;
    if (engine == nullptr) {
        return nullptr;
    }
    const std::uint32_t first = mix == 0 ? KZ_BANK_MONITOR_SEND_G1 : KZ_BANK_MONITOR_SEND_H1;
    KzChannelGainBank* bank = engine->Bank(static_cast<KzStreamBank>(first + channel / 2));
    // The result is null when the bank is missing or too narrow for the odd channel.
    if (bank == nullptr || channel % 2 >= bank->channels()) {
        return nullptr;
    }
    return bank->smoother(channel % 2);
}

KzResult KzTawnyModelControl::SetSecondMonitorMute(std::uint32_t mix, std::uint32_t channel,
                                                   std::uint8_t mute) {
    if (mix >= KZ_TAWNY_MIXES || channel >= KZ_TAWNY_MIX_CHANNELS) {
        return KZ_E_INVALIDARG;
    }
    // Without a smoother the value is only kept and saved. It takes effect at a later call made
    // while an engine exists, such as Bind's resend.
    secondMonitorMute_[mix][channel] = mute;
    SaveValue2(kSpMonitorMute, mix, channel, mute);
    if (KzGainSmoother* smoother = SecondMonitorSmoother(mix, channel)) {
        smoother->SetMute(mute != 0);
    }
    return KZ_S_OK;
}

KzResult KzTawnyModelControl::GetSecondMonitorMute(std::uint32_t mix, std::uint32_t channel,
                                                   std::uint8_t* mute) {
    if (mix >= KZ_TAWNY_MIXES || channel >= KZ_TAWNY_MIX_CHANNELS || mute == nullptr) {
        return KZ_E_INVALIDARG;
    }
    *mute = secondMonitorMute_[mix][channel] != 0 ? 1 : 0;
    return KZ_S_OK;
}

KzResult KzTawnyModelControl::SetSecondMonitorGain(std::uint32_t mix, std::uint32_t channel,
                                                   float gain) {
    if (mix >= KZ_TAWNY_MIXES || channel >= KZ_TAWNY_MIX_CHANNELS || !KzIsAcceptableFloat(gain)) {
        return KZ_E_INVALIDARG;
    }
    secondMonitorGain_[mix][channel] = gain;
    SaveValue2(kSpMonitorGain, mix, channel, KzFloatBits(gain));
    if (KzGainSmoother* smoother = SecondMonitorSmoother(mix, channel)) {
        // For example, 0 becomes 1e-15 and 0.5 stays 0.5. The field above keeps the unclamped
        // value, which is what the getter returns.
        const float clamped = gain < kAntiDenormal ? kAntiDenormal : (gain > 1.0f ? 1.0f : gain);
        smoother->storedGain = clamped;
        // A muted channel's target is left alone; only storedGain takes the new value.
        if (smoother->mute == 0) {
            smoother->section.SetTarget(clamped);
        }
    }
    return KZ_S_OK;
}

KzResult KzTawnyModelControl::GetSecondMonitorGain(std::uint32_t mix, std::uint32_t channel,
                                                   float* gain) {
    if (mix >= KZ_TAWNY_MIXES || channel >= KZ_TAWNY_MIX_CHANNELS || gain == nullptr) {
        return KZ_E_INVALIDARG;
    }
    *gain = secondMonitorGain_[mix][channel];
    return KZ_S_OK;
}

// --- routing and levels ------------------------------------------------------------------------

KzResult KzTawnyModelControl::SetRouting(std::uint8_t mode) {
    // Storing and saving happen before the checks, so mode 5 or higher, or a missing engine, still
    // returns success with nothing applied.
    routing_ = mode;
    SaveValue(kRouting, mode);
    KzStreamEnginePort* engine = Device() != nullptr ? Device()->StreamEngine() : nullptr;
    if (mode >= std::size(kRoutings) || engine == nullptr) {
        return KZ_S_OK;  // only stored
    }
    const RoutingChoice& choice = kRoutings[mode];
    // The variant option needs an engine host, but the input routing is set whether or not one
    // exists.
    if (KzEngineHostPort* host = engine->Host()) {
        host->SetVariantOption(choice.option);
    }
    engine->SetInputRouting(choice.a, choice.b);
    return KZ_S_OK;
}

KzResult KzTawnyModelControl::GetRouting(std::uint8_t* mode) {
    if (mode == nullptr) {
        return KZ_E_INVALIDARG;
    }
    *mode = static_cast<std::uint8_t>(routing_);
    return KZ_S_OK;
}

KzResult KzTawnyModelControl::GetLevel(std::uint32_t channel, float* level, std::uint8_t* clip) {
    // Five two-channel banks, in order, cover channels 6..15.
    static constexpr KzStreamBank kBanks[] = {KZ_BANK_CAPTURE_A, KZ_BANK_CAPTURE_B, KZ_BANK_MIX_C,
                                              KZ_BANK_MIX_D, KZ_BANK_OUTPUT_E};
    if (level == nullptr || clip == nullptr) {
        return KZ_E_INVALIDARG;
    }
    KzStreamEnginePort* engine = Device() != nullptr ? Device()->StreamEngine() : nullptr;
    // Other channels, and a missing engine, still return success; the caller then sees its own
    // initial values.
    if (channel < 6 || channel > 15 || engine == nullptr) {
        return KZ_S_OK;  // other channels leave the outputs untouched
    }
    const std::uint32_t index = channel - 6;
    float read = 0.0f;
    std::uint32_t clipped = 0;
    // Index = channel - 6, with bank index / 2 and side index % 2. For example, channel 11 gives
    // index 5, which is KZ_BANK_MIX_C side 1. A failed read leaves both outputs unchanged.
    if (KzSucceeded(engine->ReadBankLevel(kBanks[index / 2], &read, &clipped, index % 2))) {
        *level = read;
        *clip = clipped != 0 ? 1 : 0;
    }
    return KZ_S_OK;
}

// --- meters and the VU display -----------------------------------------------------------------

KzResult KzTawnyModelControl::RequestMeterLow(std::uint32_t n) {
    if (n >= KZ_TAWNY_METERS) {
        return KZ_E_INVALIDARG;
    }
    // The reply comes later through OnDeviceMessage into OnMeterReply. The meter number rides in
    // the command's low bits.
    return SendCommand(KZ_DEVMSG_GET_METER_LOW + n, nullptr, 0, KZ_DEVMSG_MODE_QUERY);
}

KzResult KzTawnyModelControl::RequestMeterHigh(std::uint32_t n) {
    if (n >= KZ_TAWNY_METERS) {
        return KZ_E_INVALIDARG;
    }
    return SendCommand(KZ_DEVMSG_GET_METER_HIGH + n, nullptr, 0, KZ_DEVMSG_MODE_QUERY);
}

// All low meters are requested before any high one, and the first failure stops the rest.
KzResult KzTawnyModelControl::RequestAllMeters() {
    for (std::uint32_t n = 0; n < KZ_TAWNY_METERS; ++n) {
        if (const KzResult r = RequestMeterLow(n); KzFailed(r)) {
            return r;
        }
    }
    for (std::uint32_t n = 0; n < KZ_TAWNY_METERS; ++n) {
        if (const KzResult r = RequestMeterHigh(n); KzFailed(r)) {
            return r;
        }
    }
    return KZ_S_OK;
}

KzResult KzTawnyModelControl::ReadMeter(bool high, std::uint32_t n, std::uint32_t* level,
                                        std::uint8_t* clip) {
    if (n >= KZ_TAWNY_METERS || level == nullptr || clip == nullptr) {
        return KZ_E_INVALIDARG;
    }
    // The reply comes later; this answers the previous one.
    if (high) {
        // The request's result is ignored. Reads made before any reply arrives return the zeros
        // set by ResetDefaults.
        RequestMeterHigh(n);
    } else {
        RequestMeterLow(n);
    }
    *level = high ? meterHigh_[n] : meterLow_[n];
    *clip = high ? clipHigh_[n] : clipLow_[n];
    return KZ_S_OK;
}

KzResult KzTawnyModelControl::GetMeterHigh(std::uint32_t n, std::uint32_t* level,
                                           std::uint8_t* clip) {
    return ReadMeter(true, n, level, clip);
}

KzResult KzTawnyModelControl::GetMeterLow(std::uint32_t n, std::uint32_t* level,
                                          std::uint8_t* clip) {
    return ReadMeter(false, n, level, clip);
}

void KzTawnyModelControl::OnMeterReply(bool high, std::uint32_t index, std::uint32_t level,
                                       const std::uint32_t* clip) {
    // The index comes from the unit's command byte, so it can reach 255 and must be checked
    // against the arrays.
    if (index >= KZ_TAWNY_METERS) {
        return;  // a meter the unit's banks do not have
    }
    (high ? meterHigh_ : meterLow_)[index] = level;
    // A reply without a clip word leaves the previous clip flag unchanged.
    if (clip != nullptr) {
        (high ? clipHigh_ : clipLow_)[index] = *clip != 0 ? 1 : 0;
    }
}

KzResult KzTawnyModelControl::SetVuMeterSource(std::uint8_t source) {
    // Storing and saving happen before validation, so a source of 10 or more is remembered and
    // returned by GetVuMeterSource even though the unit is never told.
    vuMeterSource_ = source;
    SaveValue(kVuMeterSource, source);
    std::uint32_t word = 0;
    if (!VuSourceWord(source, &word)) {
        return KZ_E_INVALIDARG;
    }
    // Sources 4 and 5 send the same word, 512. They differ only in which engine meters the meter
    // link displays: 6 and 7, or 8 and 9.
    if (source == 4) {
        SelectEngineMeters(6, 7);
    } else if (source == 5) {
        SelectEngineMeters(8, 9);
    }
    return SendCommandValue(KZ_DEVMSG_SET_VU_SOURCE, word);
}

KzResult KzTawnyModelControl::GetVuMeterSource(std::uint8_t* source) {
    if (source == nullptr) {
        return KZ_E_INVALIDARG;
    }
    *source = static_cast<std::uint8_t>(vuMeterSource_);
    return KZ_S_OK;
}

KzResult KzTawnyModelControl::SendVuLevels(float level1, float level2, std::uint8_t clip1,
                                           std::uint8_t clip2) {
    // Levels are sent only for sources 4 and 5, the two engine-meter sources; otherwise the call
    // succeeds without sending anything.
    if (vuMeterSource_ != 4 && vuMeterSource_ != 5) {
        return KZ_S_OK;
    }
    // Levels go as float bit patterns and clips as raw bytes, in the order level 1, level 2, clip
    // 1, clip 2. The first failed send stops the rest.
    const std::uint32_t messages[4][2] = {{KZ_DEVMSG_VU_LEVEL_1, KzFloatBits(level1)},
                                          {KZ_DEVMSG_VU_LEVEL_2, KzFloatBits(level2)},
                                          {KZ_DEVMSG_VU_CLIP_1, clip1},
                                          {KZ_DEVMSG_VU_CLIP_2, clip2}};
    for (const auto& m : messages) {
        if (const KzResult r = SendCommandValue(m[0], m[1]); KzFailed(r)) {
            return r;
        }
    }
    return KZ_S_OK;
}

void KzTawnyModelControl::SelectEngineMeters(std::uint32_t a, std::uint32_t b) {
    // Without a meter link the selection is dropped.
    if (Links().meters != nullptr) {
        Links().meters->SelectEngineMeters(a, b);
    }
}

// --- what the unit sends -----------------------------------------------------------------------

void KzTawnyModelControl::PostToTrellup(const std::uint8_t* message, std::uint32_t length) {
    // The message is forwarded whole, header included, to the trellup client.
    PostToClient(KZ_CLIENTID_TRELLUP, message, length);
}

void KzTawnyModelControl::OnControlEvent(std::uint32_t control, std::uint32_t value) {
    if (KzControlMapLink* map = Links().controlMap) {
        // Each event is flushed at once, so the map's outputs go out one event at a time.
        map->ButtonEvent(control, value);
        map->FlushControls();
    }
}

void KzTawnyModelControl::OnControlValue(std::uint8_t value) {
    if (KzControlMapLink* map = Links().controlMap) {
        // Scales the byte's 0..255 range to 0..1022; for example, 100 gives 401, and 255 gives
        // 102255 / 100 = 1022.
        map->AnalogEvent(KZ_TAWNY_ANALOG_CONTROL, value * 401u / 100u);
        map->FlushControls();
    }
}
