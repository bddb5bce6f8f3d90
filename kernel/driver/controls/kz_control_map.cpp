// KzControlMap: keys, buttons, analog controls and the pitch wheel.
#include "kernel/driver/controls/kz_control_map.h"

#include <cstring>

namespace {

// Marks a key with no note sounding in keyOctave_; any other value is the octave its note was
// started in.
constexpr std::uint32_t kKeyNotPressed = 99;
// Key 0 plays note 48 at octave 0; each octave step moves every key by 12.
constexpr std::uint32_t kNoteBase = 48;
// Fixed-point unit of Scale's step, so the slope keeps nine decimal places in integer arithmetic.
constexpr std::uint64_t kScaleUnit = 1000000000ull;

// Secondary entries that hold the velocity curves (256-byte lookup tables).
constexpr std::uint32_t kWhitePressed = 20;
constexpr std::uint32_t kWhiteReleased = 21;
constexpr std::uint32_t kBlackPressed = 22;
constexpr std::uint32_t kBlackReleased = 23;

// The first of each button's four template entries.
constexpr std::uint8_t kButtonEntry[KZ_CONTROL_BUTTONS] = {2,  6,  24, 28, 32, 36, 40,
                                                           44, 64, 68, 72, 76, 80};

// An analog control's entry number in the maps, its calibration slot and the margin added when the
// slot's range widens.
struct AnalogControl {
    std::uint32_t control;
    std::uint32_t slot;
    std::int32_t deadZone;
};
// By (first byte - 0xE0) >> 2; 0xF8-0xFB (index 6) is not a control.
constexpr AnalogControl kAnalog[8] = {{90, 3, 1},  {92, 4, 1},  {94, 5, 1}, {96, 6, 1},
                                      {86, 0, 10}, {88, 1, 10}, {0, 0, 0},  {84, 2, 1}};
// Values of the pedal slot above this do not calibrate.
constexpr std::uint32_t kPedalCalibrationLimit = 768;

// Positions 1, 3, 6, 8 and 10 of each twelve keys are black: key 13 is at position 1, so black.
bool IsBlackKey(std::uint32_t key) {
    const std::uint32_t inOctave = key % 12;
    return inOctave == 1 || inOctave == 3 || inOctave == 6 || inOctave == 8 || inOctave == 10;
}

// The button of a keyboard model's event byte, or -1.
int ButtonOfEvent(std::uint8_t a) {
    // The low bit is the pressed state and is masked off here: 0xDC and 0xDD both give button 0.
    switch (a & 0xFE) {
        case 0xDC:
            return 0;
        case 0xDE:
            return 1;
        case 0xC4:
            return 2;
        case 0xC6:
            return 3;
        case 0xCA:
            return 4;
        case 0xC8:
            return 5;
        case 0xCE:
            return 6;
        case 0xCC:
            return 7;
        case 0xD2:
            return 8;
        case 0xD0:
            return 9;
        case 0xD4:
            return 10;
        case 0xD6:
            return 11;
        case 0xDA:
            return 12;
        default:
            return -1;
    }
}

// Control 0 is excluded because it marks the table row that is not a control.
const AnalogControl* AnalogOfControl(std::uint32_t control) {
    for (const AnalogControl& analog : kAnalog) {
        if (analog.control == control && control != 0) {
            return &analog;
        }
    }
    return nullptr;
}

// Copied with memcpy because the value sits at a byte offset inside the entry data, with no
// alignment of its own.
KzTemplateValue ValueOf(const KzEventMapEntry& entry) {
    KzTemplateValue value;
    std::memcpy(&value, entry.data + KZ_TEMPLATE_VALUE_OFFSET, sizeof(value));
    return value;
}

}  // namespace

KzControlMap::KzControlMap(bool hasKeyboard) : hasKeyboard_(hasKeyboard) {
    // Every button starts in state 7, which neither 0 nor 1 equals, so a first event of either
    // state sends a template.
    std::memset(buttonState_, 7, sizeof(buttonState_));
    for (std::uint32_t slot = 0; slot < KZ_CONTROL_ANALOG_SLOTS; ++slot) {
        // Slots 0 to 2 start at 200 to 700, the others at 50 to 974, and calibration only widens
        // them; 0xFFFF marks that no value has been sent yet.
        rangeMin_[slot] = slot < 3 ? 200 : 50;
        rangeMax_[slot] = slot < 3 ? 700 : 974;
        lastPrimary_[slot] = 0xFFFF;
        lastSecondary_[slot] = 0xFFFF;
    }
    for (std::uint32_t& octave : keyOctave_) {
        octave = kKeyNotPressed;
    }
}

void KzControlMap::ClearOutputs() {
    for (KzControlOutput& output : outputs_) {
        output.type = 0;
        output.length = 0;
    }
}

// Read and reset, so each octave change leads to one request from the reader.
bool KzControlMap::TakeOctaveChanged() {
    const bool changed = octaveChanged_;
    octaveChanged_ = false;
    return changed;
}

void KzControlMap::SetOutput(std::uint32_t i, std::uint8_t type, const std::uint8_t* data,
                             std::uint32_t length) {
    KzControlOutput& output = outputs_[i];
    output.type = type;
    output.length = length;
    std::memcpy(output.data, data, length);
}

void KzControlMap::ProcessEvent(std::uint8_t a, std::uint8_t b) {
    // Cleared first, so the reader sends only this event's messages.
    ClearOutputs();
    if (!hasKeyboard_) {
        // Without a keyboard the two bytes are the states of buttons 0 and 1, any non-zero byte
        // meaning pressed.
        ButtonEvent(0, a != 0 ? 1 : 0);
        ButtonEvent(1, b != 0 ? 1 : 0);
        return;
    }
    // Up to 0xB7 the byte is a key: key a >> 1, pressed when the low bit is set, with b the raw
    // velocity; 0x19 presses key 12.
    if (a <= 0xB7) {
        KeyEvent(a >> 1, (a & 1) != 0, b);
        return;
    }
    switch (a) {
        // 0xB8 to 0xBF each write one byte of a register: 0xB8/0xB9 the low byte of B, 0xBA/0xBB
        // its high byte, 0xBC to 0xBF the same for A.
        case 0xB8:
        case 0xB9:
            registerB_ = static_cast<std::uint16_t>((registerB_ & 0xFF00) | b);
            return;
        case 0xBA:
        case 0xBB:
            registerB_ = static_cast<std::uint16_t>((registerB_ & 0x00FF) | (b << 8));
            return;
        case 0xBC:
        case 0xBD:
            registerA_ = static_cast<std::uint16_t>((registerA_ & 0xFF00) | b);
            return;
        case 0xBE:
        case 0xBF:
            registerA_ = static_cast<std::uint16_t>((registerA_ & 0x00FF) | (b << 8));
            return;
        // 0xC1 and 0xC3 step the octave within plus or minus KZ_OCTAVE_LIMIT; a step refused at
        // the limit sets no flag.
        case 0xC1:
            if (octave_ < KZ_OCTAVE_LIMIT) {
                ++octave_;
                octaveChanged_ = true;
            }
            return;
        case 0xC3:
            if (octave_ > -KZ_OCTAVE_LIMIT) {
                --octave_;
                octaveChanged_ = true;
            }
            return;
        default:
            break;
    }
    if (const int button = ButtonOfEvent(a); button >= 0) {
        ButtonEvent(static_cast<std::uint32_t>(button), a & 1);
        return;
    }
    // From 0xE0 on, four first bytes share a control and their low two bits are the top of a
    // 10-bit value: 0xE5 with b = 0x10 is row 1, control 92, value 272.
    if (a >= 0xE0) {
        const AnalogControl& analog = kAnalog[(a - 0xE0) >> 2];
        if (analog.control != 0) {
            AnalogEvent(analog.control, static_cast<std::uint32_t>((a & 3) << 8 | b));
        }
    }
}

void KzControlMap::KeyEvent(std::uint32_t key, bool pressed, std::uint8_t rawVelocity) {
    if (key >= KZ_CONTROL_KEYS) {
        return;
    }
    const bool black = IsBlackKey(key);
    const std::uint32_t curve = black ? (pressed ? kBlackPressed : kBlackReleased)
                                      : (pressed ? kWhitePressed : kWhiteReleased);
    // rawVelocity is a byte, so it always falls inside the 256-byte curve picked by key colour and
    // direction.
    const std::uint8_t velocity = maps_.secondary[curve].data[rawVelocity];
    std::uint8_t message[3];
    if (pressed) {
        // A second press without a release is ignored, as is a release of a key not sounding.
        if (keyOctave_[key] != kKeyNotPressed) {
            return;
        }
        message[0] = 0x90;
        // Example: key 12 at octave 1 gives 12 + 48 + 12 = 72.
        message[1] =
            static_cast<std::uint8_t>(static_cast<std::int32_t>(key + kNoteBase) + 12 * octave_);
        // The press octave is kept so the note-off matches the note-on even after an octave
        // change; a negative octave is stored as its two's-complement value and cast back on
        // release.
        keyOctave_[key] = static_cast<std::uint32_t>(octave_);
    } else {
        if (keyOctave_[key] == kKeyNotPressed) {
            return;
        }
        message[0] = 0x80;
        message[1] = static_cast<std::uint8_t>(static_cast<std::int32_t>(key + kNoteBase) +
                                               12 * static_cast<std::int32_t>(keyOctave_[key]));
        keyOctave_[key] = kKeyNotPressed;
    }
    message[2] = velocity;
    // Key messages go to output 2 as capture-pin messages.
    SetOutput(2, KZ_EVENT_TYPE_CAPTURE, message, 3);
}

void KzControlMap::ButtonEvent(std::uint32_t button, std::uint32_t state) {
    // Repeated states are dropped, so a held button sends one template.
    if (button >= KZ_CONTROL_BUTTONS || state == buttonState_[button]) {
        return;
    }
    const std::uint32_t base = kButtonEntry[button];
    if (state != 0) {
        // Presses alternate between entries base and base + 1, releases between base + 2 and base
        // + 3: button 2 sends 24, 26, 25, 27 for two press-release pairs.
        SendTemplate(base + pressToggle_[button]);
        pressToggle_[button] ^= 1;
    } else {
        SendTemplate(base + 2 + releaseToggle_[button]);
        releaseToggle_[button] ^= 1;
    }
    buttonState_[button] = static_cast<std::uint8_t>(state);
}

void KzControlMap::SendTemplate(std::uint32_t entry) {
    const KzEventMapEntry& secondary = maps_.secondary[entry];
    if (secondary.type == KZ_EVENT_TYPE_CAPTURE && secondary.length <= KZ_EVENT_DATA_BYTES) {
        const std::uint8_t status = secondary.data[0];
        // A program change template (status 0xC0 to 0xCF) does not send its own data: byte 1 of
        // 0xFF steps program_ up, any other value steps it down, wrapping between 0 and 127.
        if (secondary.length >= 1 && status >= 0xC0 && status <= 0xCF) {
            if (secondary.data[1] == 0xFF) {
                program_ = program_ == 127 ? 0 : static_cast<std::uint8_t>(program_ + 1);
            } else {
                program_ = program_ == 0 ? 127 : static_cast<std::uint8_t>(program_ - 1);
            }
            const std::uint8_t change[2] = {status, program_};
            SetOutput(2, KZ_EVENT_TYPE_CAPTURE, change, 2);
        } else {
            // Other capture templates go out unchanged on output 2; the primary entry, when meant
            // for clients, goes on output 0.
            SetOutput(2, KZ_EVENT_TYPE_CAPTURE, secondary.data, secondary.length);
        }
    }
    const KzEventMapEntry& primary = maps_.primary[entry];
    if (primary.type == KZ_EVENT_TYPE_CLIENTS && primary.length <= KZ_EVENT_DATA_BYTES) {
        SetOutput(0, KZ_EVENT_TYPE_CLIENTS, primary.data, primary.length);
    }
}

std::uint32_t KzControlMap::Scale(std::uint32_t v, std::uint32_t inLo, std::uint32_t inHi,
                                  std::uint32_t outLo, std::uint32_t outHi) {
    // The output range is put in order, so callers may pass it high to low.
    if (outLo > outHi) {
        const std::uint32_t swap = outLo;
        outLo = outHi;
        outHi = swap;
    }
    // A zero top of either range gives 0, an empty input range gives outLo.
    if (inHi == 0 || outHi == 0) {
        return 0;
    }
    if (inHi <= inLo) {
        return outLo;
    }
    // Example: 450 from 200..700 to 0..127 gives step (127 × 10^9 + 5 × 10^8) / 500 = 255,000,000,
    // then 255,000,000 × 250 / 10^9 = 63.
    const std::uint64_t step =
        (static_cast<std::uint64_t>(outHi - outLo) * kScaleUnit + kScaleUnit / 2) / (inHi - inLo);
    // Values outside the input range are clamped to its ends, and the result never exceeds outHi.
    const std::uint32_t clamped = v < inLo ? inLo : (v > inHi ? inHi : v);
    const std::uint64_t result = outLo + step * (clamped - inLo) / kScaleUnit;
    return static_cast<std::uint32_t>(result > outHi ? outHi : result);
}

void KzControlMap::InsertValue(std::uint8_t* message, std::uint32_t x, std::uint32_t totalBits,
                               std::uint32_t bits, std::uint32_t pos) {
    // Shifts of 32 or more give 0 instead of shifting past the width of x.
    auto shifted = [x](std::uint32_t by) { return by >= 32 ? 0u : x >> by; };
    if (bits == 0 || pos >= KZ_EVENT_DATA_BYTES) {
        return;
    }
    // A template byte of 0xFF marks where the high part of the value goes.
    const bool placeholder = message[pos] == 0xFF;
    // Under 8 bits one byte is written: at a placeholder the top bits x >> (totalBits - bits),
    // else the low bits; x = 9029 with totalBits 14 and bits 7 gives 70 or 69.
    if (bits < 8) {
        const std::uint32_t by = totalBits > bits ? totalBits - bits : 0;
        message[pos] = static_cast<std::uint8_t>((placeholder ? shifted(by) : x) & 0x7F);
        return;
    }
    if (pos + 1 >= KZ_EVENT_DATA_BYTES) {
        return;
    }
    // Eight bits or more fill two bytes, high (x >> (bits - 7)) then low at a placeholder, low
    // then high otherwise: x = 9029 with 14 bits gives 70, 69 or 69, 70.
    const auto high = static_cast<std::uint8_t>(shifted(bits - 7) & 0x7F);
    const auto low = static_cast<std::uint8_t>(x & 0x7F);
    message[pos] = placeholder ? high : low;
    message[pos + 1] = placeholder ? low : high;
}

void KzControlMap::AnalogEvent(std::uint32_t control, std::uint32_t value) {
    const AnalogControl* analog = AnalogOfControl(control);
    if (analog == nullptr) {
        return;
    }
    const std::uint32_t slot = analog->slot;
    // Only the low 10 bits are used, so v runs from 0 to 1023.
    const auto v = static_cast<std::int32_t>(value & 0x3FF);
    bool calibrate = true;
    if (slot == 1) {
        // The mod wheel rests below its range: calibration waits until it first moves past it.
        modWheelCalibrating_ = modWheelCalibrating_ || v > rangeMin_[slot];
        calibrate = modWheelCalibrating_;
    } else if (slot == 2) {
        calibrate = static_cast<std::uint32_t>(v) <= kPedalCalibrationLimit;
    }
    if (calibrate) {
        // The range widens by the control's dead zone: slot 4 at its starting minimum of 50
        // reading 30 with dead zone 1 moves its minimum to 31.
        if (v + analog->deadZone < rangeMin_[slot]) {
            rangeMin_[slot] = static_cast<std::uint16_t>(v + analog->deadZone);
        }
        if (v - analog->deadZone > rangeMax_[slot]) {
            rangeMax_[slot] = static_cast<std::uint16_t>(v - analog->deadZone);
        }
    }
    // The pitch wheel is calibrated in slot 0's range but scaled around its own centre.
    if (control == KZ_CONTROL_PITCH_WHEEL) {
        PitchWheel(static_cast<std::uint32_t>(v));
        return;
    }
    // A control number is also its entry in both maps: primary entries become client messages on
    // outputs 0 and 1, secondary ones capture messages on outputs 2 and 3.
    ValueOutputs(maps_.primary, control, KZ_EVENT_TYPE_CLIENTS, static_cast<std::uint32_t>(v), slot,
                 lastPrimary_, 0);
    ValueOutputs(maps_.secondary, control, KZ_EVENT_TYPE_CAPTURE, static_cast<std::uint32_t>(v),
                 slot, lastSecondary_, 2);
}

void KzControlMap::PitchWheel(std::uint32_t value) {
    const auto v = static_cast<std::int32_t>(value);
    const std::int32_t centre = bendCentre_;
    const std::int32_t distance = v > centre ? v - centre : centre - v;
    std::uint32_t bend = KZ_BEND_CENTRE_VALUE;
    // Until a reading lands within the dead zone of the current centre, the centre follows the
    // wheel and that reading fixes it; readings near the fixed centre send KZ_BEND_CENTRE_VALUE.
    if (!bendCentreSet_) {
        if (distance > KZ_BEND_DEAD_ZONE) {
            bendCentre_ = static_cast<std::uint16_t>(v);
        } else {
            bendCentreSet_ = true;
        }
    } else if (distance > KZ_BEND_DEAD_ZONE) {
        // Below the centre, the span from rangeMin_[0] to just outside the dead zone maps to
        // 0..8192; above it, the span from just outside the dead zone to rangeMax_[0] maps to
        // 8192..16383.
        const std::int32_t below = centre - (KZ_BEND_DEAD_ZONE + 1);
        const std::int32_t above = centre + (KZ_BEND_DEAD_ZONE + 1);
        bend = v < centre
                   ? Scale(value, rangeMin_[0], below > 0 ? below : 0, 0, 8192)
                   : Scale(value, static_cast<std::uint32_t>(above), rangeMax_[0], 8192, 16383);
    }
    // An unchanged bend is not sent again.
    if (bend == lastPrimary_[0]) {
        return;
    }
    lastPrimary_[0] = static_cast<std::uint16_t>(bend);
    // MIDI pitch bend carries the low 7 bits, then the high 7 bits: 16383 gives 0x7F, 0x7F.
    const std::uint8_t message[3] = {0xE0, static_cast<std::uint8_t>(bend & 0x7F),
                                     static_cast<std::uint8_t>(bend >> 7)};
    SetOutput(2, KZ_EVENT_TYPE_CAPTURE, message, 3);
}

void KzControlMap::ValueOutputs(const KzEventMapEntry* map, std::uint32_t entry,
                                std::uint32_t wantType, std::uint32_t value, std::uint32_t slot,
                                std::uint16_t* last, std::uint32_t firstOutput) {
    const KzEventMapEntry& first = map[entry];
    // Only an entry of the wanted type produces output, and a scaled value equal to the last one
    // sends nothing.
    if (first.type != wantType) {
        return;
    }
    const KzTemplateValue param = ValueOf(first);
    const std::uint32_t r =
        Scale(value, rangeMin_[slot], rangeMax_[slot], param.valueMin, param.valueMax);
    if (r == last[slot]) {
        return;
    }
    last[slot] = static_cast<std::uint16_t>(r);
    const KzEventMapEntry& next = map[entry + 1];
    const KzTemplateValue nextParam = ValueOf(next);
    // When the next entry is in use its bits join this one's, so a value can span two messages,
    // each taking its part through InsertValue.
    const std::uint32_t totalBits =
        param.valueBits + (next.type != KZ_EVENT_TYPE_NONE ? nextParam.valueBits : 0);
    auto build = [&](const KzEventMapEntry& source, const KzTemplateValue& p, std::uint32_t total,
                     std::uint32_t output) {
        if (source.length > KZ_EVENT_DATA_BYTES) {
            return;  // too long to send
        }
        std::memcpy(scratch_, source.data, source.length);
        // The value is inserted only when the template is long enough for its position; otherwise
        // the template goes out as stored.
        if (source.length >= static_cast<std::uint32_t>(p.valuePos) + p.valueBits / 7u) {
            InsertValue(scratch_, r, total, p.valueBits, p.valuePos);
        }
        SetOutput(output, static_cast<std::uint8_t>(wantType), scratch_, source.length);
    };
    build(first, param, totalBits, firstOutput);
    // The second message goes out only when the next entry has the same type.
    if (next.type == wantType) {
        build(next, nextParam, nextParam.valueBits, firstOutput + 1);
    }
}
