// KzControlMap: turns the 2-byte control events of the models with controls
// into MIDI messages. Keys become notes with velocity curves, buttons toggling
// template messages, knobs, pedals and wheels controller values scaled from
// self-calibrating ranges, and the pitch wheel a 14-bit bend around a learned
// centre. Each event leaves up to four pending outputs: 0 and 1 from the
// primary map (type 2, for the clients), 2 and 3 from the secondary map or
// generated (type 1, for the MIDI capture pins).
//
// One thread drives the map (the controller-event reader's, or the MIDI-in
// reader's through the model control); the legacy requests replace template
// entries meanwhile, each under the reader's map lock.
#pragma once

#include <cstdint>

#include "kernel/driver/controls/kz_event_map.h"

inline constexpr std::uint32_t KZ_CONTROL_OUTPUTS = 4;
inline constexpr std::uint32_t KZ_CONTROL_BUTTONS = 13;
inline constexpr std::uint32_t KZ_CONTROL_KEYS = 37;
inline constexpr std::uint32_t KZ_CONTROL_ANALOG_SLOTS = 7;
inline constexpr std::int32_t KZ_OCTAVE_LIMIT = 3;
// Pitch-wheel values within this distance of the centre are the centre.
inline constexpr std::int32_t KZ_BEND_DEAD_ZONE = 24;
inline constexpr std::uint32_t KZ_BEND_CENTRE_VALUE = 8192;

// The analog controls' numbers (also their template entries).
inline constexpr std::uint32_t KZ_CONTROL_PEDAL = 84;
inline constexpr std::uint32_t KZ_CONTROL_PITCH_WHEEL = 86;
inline constexpr std::uint32_t KZ_CONTROL_MOD_WHEEL = 88;

struct KzControlOutput {
    std::uint8_t type;  // 0 none, 1 capture pins, 2 clients
    std::uint32_t length;
    std::uint8_t data[KZ_EVENT_DATA_BYTES];
};

class KzControlMap {
  public:
    explicit KzControlMap(bool hasKeyboard);

    // One 2-byte event; clears the outputs first.
    void ProcessEvent(std::uint8_t a, std::uint8_t b);
    // Entry points of their own for the models whose events arrive through
    // the model control. Out-of-range buttons and unknown controls do nothing.
    void ButtonEvent(std::uint32_t button, std::uint32_t state);
    void AnalogEvent(std::uint32_t control, std::uint32_t value);

    const KzControlOutput& Output(std::uint32_t i) const { return outputs_[i]; }
    void ClearOutputs();

    KzEventMaps& Maps() { return maps_; }
    const KzEventMaps& Maps() const { return maps_; }

    std::int32_t Octave() const { return octave_; }
    // Answers whether the octave changed since the last call, and clears it.
    bool TakeOctaveChanged();
    std::uint16_t RegisterA() const { return registerA_; }
    std::uint16_t RegisterB() const { return registerB_; }
    std::uint8_t Program() const { return program_; }
    std::uint16_t RangeMin(std::uint32_t slot) const { return rangeMin_[slot]; }
    std::uint16_t RangeMax(std::uint32_t slot) const { return rangeMax_[slot]; }
    std::uint16_t BendCentre() const { return bendCentre_; }
    bool BendCentreSet() const { return bendCentreSet_; }

    // (v clamped to [inLo, inHi] - inLo) scaled onto [outLo, outHi], rounding
    // the step to 1e-9. A reversed output range is taken the right way round.
    static std::uint32_t Scale(std::uint32_t v, std::uint32_t inLo, std::uint32_t inHi,
                               std::uint32_t outLo, std::uint32_t outHi);
    // Writes x into the message at byte p (see kz_control_map.cpp); bytes
    // outside the 256-byte message are never written.
    static void InsertValue(std::uint8_t* message, std::uint32_t x, std::uint32_t totalBits,
                            std::uint32_t bits, std::uint32_t pos);

  private:
    void KeyEvent(std::uint32_t key, bool pressed, std::uint8_t rawVelocity);
    void SendTemplate(std::uint32_t entry);
    void PitchWheel(std::uint32_t value);
    // The value of a control into the template pair at `entry` of one map.
    void ValueOutputs(const KzEventMapEntry* map, std::uint32_t entry, std::uint32_t wantType,
                      std::uint32_t value, std::uint32_t slot, std::uint16_t* last,
                      std::uint32_t firstOutput);
    void SetOutput(std::uint32_t i, std::uint8_t type, const std::uint8_t* data,
                   std::uint32_t length);

    const bool hasKeyboard_;
    std::uint8_t buttonState_[KZ_CONTROL_BUTTONS];
    std::uint8_t pressToggle_[KZ_CONTROL_BUTTONS] = {};
    std::uint8_t releaseToggle_[KZ_CONTROL_BUTTONS] = {};
    KzEventMaps maps_{};
    KzControlOutput outputs_[KZ_CONTROL_OUTPUTS]{};
    std::uint8_t scratch_[KZ_EVENT_DATA_BYTES] = {};
    std::int32_t octave_ = 0;
    bool octaveChanged_ = true;
    std::uint16_t registerA_ = 0;
    std::uint16_t registerB_ = 0;
    std::uint16_t rangeMin_[KZ_CONTROL_ANALOG_SLOTS];
    std::uint16_t rangeMax_[KZ_CONTROL_ANALOG_SLOTS];
    std::uint16_t lastPrimary_[KZ_CONTROL_ANALOG_SLOTS];
    std::uint16_t lastSecondary_[KZ_CONTROL_ANALOG_SLOTS];
    bool modWheelCalibrating_ = false;
    std::uint16_t bendCentre_ = 0xFFFF;
    bool bendCentreSet_ = false;
    std::uint8_t program_ = 0;
    std::uint32_t keyOctave_[KZ_CONTROL_KEYS];
};
