// KzControlMap with the default maps: velocity curves against their formula's check values,
// keys across octave changes, toggling buttons and program steps, self-calibrating knob and
// wheel ranges, the learned pitch-bend centre, value insertion, and reversed output ranges.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/driver/controls/kz_control_map.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes OutputBytes(const KzControlMap& map, std::uint32_t i) {
    const KzControlOutput& out = map.Output(i);
    return Bytes(out.data, out.data + out.length);
}

KzControlMap WithDefaults(KzEventMapSet set) {
    KzControlMap map(set == KzEventMapSet::Keyboard);
    KzFillDefaultEventMaps(set, &map.Maps());
    return map;
}

// Every default set names its map in primary entry 1: the UTF-16 text with its terminator and
// nothing past it (42 bytes).
TEST(ControlMapTest, TheDefaultMapsNameIsItsTextAndTerminator) {
    const std::u16string name = u"Orbly & MIDI Default";
    for (KzEventMapSet set :
         {KzEventMapSet::DesktopInterface, KzEventMapSet::EightInput, KzEventMapSet::Keyboard}) {
        KzEventMaps maps;
        std::memset(&maps, 0xEE, sizeof(maps));
        KzFillDefaultEventMaps(set, &maps);
        const KzEventMapEntry& title = maps.primary[1];
        EXPECT_EQ(KZ_EVENT_TYPE_CLIENTS, title.type);
        ASSERT_EQ(2 * (name.size() + 1), title.length);
        std::u16string text(name.size() + 1, u'\0');
        std::memcpy(text.data(), title.data, title.length);
        EXPECT_EQ(name + u'\0', text);
    }
}

struct CurvePoint {
    std::uint32_t entry;  // secondary map: 20 white, 22 black
    std::uint32_t raw;
    std::uint8_t velocity;
};

TEST(ControlMapTest, VelocityCurvesMatchTheirCheckValues) {
    const CurvePoint points[] = {
        {20, 0, 127}, {20, 1, 127}, {20, 2, 124},  {20, 10, 101}, {20, 20, 78}, {20, 28, 64},
        {20, 39, 48}, {20, 68, 23}, {20, 100, 10}, {20, 125, 5},  {20, 156, 2}, {20, 176, 1},
        {20, 255, 1}, {22, 0, 127}, {22, 1, 127},  {22, 2, 123},  {22, 10, 99}, {22, 20, 74},
        {22, 28, 59}, {22, 39, 44}, {22, 66, 20},  {22, 94, 9},   {22, 113, 5}, {22, 140, 3},
        {22, 158, 2}, {22, 159, 1}, {22, 255, 1},
    };
    KzEventMaps maps;
    KzFillDefaultEventMaps(KzEventMapSet::Keyboard, &maps);
    for (const CurvePoint& p : points) {
        EXPECT_EQ(p.velocity, maps.secondary[p.entry].data[p.raw])
            << "entry " << p.entry << " raw " << p.raw;
        // The released curve of a colour is the pressed one.
        EXPECT_EQ(p.velocity, maps.secondary[p.entry + 1].data[p.raw]);
    }
}

TEST(ControlMapTest, KeysPlayNotesInTheOctaveTheyWerePressedIn) {
    KzControlMap map = WithDefaults(KzEventMapSet::Keyboard);
    map.ProcessEvent(0x01, 28);  // key 0 pressed, raw velocity 28
    EXPECT_EQ((Bytes{0x90, 0x30, 0x40}), OutputBytes(map, 2));
    EXPECT_EQ(KZ_EVENT_TYPE_CAPTURE, map.Output(2).type);
    map.ProcessEvent(0x01, 28);  // a press of a held key does nothing
    EXPECT_EQ(0u, map.Output(2).length);
    map.ProcessEvent(0xC1, 0);  // octave up
    EXPECT_EQ(1, map.Octave());
    map.ProcessEvent(0x00, 28);  // released: still the note it started as
    EXPECT_EQ((Bytes{0x80, 0x30, 0x40}), OutputBytes(map, 2));
    map.ProcessEvent(0x00, 28);  // a release of a key not held does nothing
    EXPECT_EQ(0u, map.Output(2).length);
    map.ProcessEvent(0x03, 28);  // key 1 (black) at octave 1: the black curve
    EXPECT_EQ((Bytes{0x90, 0x3D, 59}), OutputBytes(map, 2));
    map.ProcessEvent(0x4B, 28);  // key 37 does not exist
    EXPECT_EQ(0u, map.Output(2).length);
}

TEST(ControlMapTest, OctaveStaysWithinThreeAndReportsOnlyChanges) {
    KzControlMap map = WithDefaults(KzEventMapSet::Keyboard);
    EXPECT_TRUE(map.TakeOctaveChanged());  // a new map reports its octave once
    for (int i = 0; i < 5; ++i) {
        map.ProcessEvent(0xC1, 0);
    }
    EXPECT_EQ(3, map.Octave());
    EXPECT_TRUE(map.TakeOctaveChanged());
    map.ProcessEvent(0xC1, 0);
    EXPECT_FALSE(map.TakeOctaveChanged());
    for (int i = 0; i < 8; ++i) {
        map.ProcessEvent(0xC3, 0);
    }
    EXPECT_EQ(-3, map.Octave());
    map.ProcessEvent(0xC0, 0);  // 0xC0 and 0xC2 do nothing
    map.ProcessEvent(0xC2, 0);
    EXPECT_EQ(-3, map.Octave());
}

TEST(ControlMapTest, RegistersAreAssembledFromEventPairs) {
    KzControlMap map = WithDefaults(KzEventMapSet::Keyboard);
    map.ProcessEvent(0xBC, 0x34);
    map.ProcessEvent(0xBF, 0x12);
    map.ProcessEvent(0xB9, 0xCD);
    map.ProcessEvent(0xBA, 0xAB);
    EXPECT_EQ(0x1234, map.RegisterA());
    EXPECT_EQ(0xABCD, map.RegisterB());
}

struct ButtonStep {
    std::uint8_t a;
    std::uint8_t b;
    Bytes clients;  // output 0
    Bytes capture;  // output 2
};

void RunSteps(KzControlMap& map, const std::vector<ButtonStep>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        map.ProcessEvent(steps[i].a, steps[i].b);
        EXPECT_EQ(steps[i].clients, OutputBytes(map, 0)) << "step " << i;
        EXPECT_EQ(steps[i].capture, OutputBytes(map, 2)) << "step " << i;
    }
}

TEST(ControlMapTest, KeyboardButtonsToggleTheirTemplatesAndStepTheProgram) {
    KzControlMap map = WithDefaults(KzEventMapSet::Keyboard);
    const Bytes programUp{0xF0, 0x00, 0x4B, 0x5A, 0x08, 0x02, 0x01, 0xF7};
    const Bytes programDown{0xF0, 0x00, 0x4B, 0x5A, 0x08, 0x02, 0x00, 0xF7};
    RunSteps(map, {
                      {0xC5, 0, programUp, {0xC0, 0x01}},    // button 2: entry 24, program 1
                      {0xC4, 0, {}, {}},                     // its release: entry 26, empty
                      {0xC5, 0, programUp, {0xC0, 0x02}},    // entry 25, program 2
                      {0xC5, 0, {}, {}},                     // no change of state: nothing
                      {0xC4, 0, {}, {}},                     //
                      {0xC7, 0, programDown, {0xC0, 0x01}},  // button 3: program down
                      {0xC6, 0, {}, {}},                     //
                      {0xC7, 0, programDown, {0xC0, 0x00}},  //
                      {0xC6, 0, {}, {}},                     //
                      {0xC7, 0, programDown, {0xC0, 0x7F}},  // 0 wraps to 127
                      {0xCB, 0, {0xB0, 0x19, 0x7F}, {0xB0, 0x41, 0x7F}},  // button 4 on
                      {0xCA, 0, {}, {}},                                  //
                      {0xCB, 0, {0xB0, 0x19, 0x00}, {0xB0, 0x41, 0x00}},  // and off
                  });
}

TEST(ControlMapTest, DesktopEventBytesAreTheStatesOfButtonsZeroAndOne) {
    KzControlMap map = WithDefaults(KzEventMapSet::DesktopInterface);
    RunSteps(map, {
                      {0x01, 0x00, {0xB0, 0x19, 0x7F}, {0xB0, 0x40, 0x7F}},
                      {0x00, 0x00, {}, {0xB0, 0x40, 0x00}},
                      {0x05, 0x00, {0xB0, 0x19, 0x00}, {0xB0, 0x40, 0x7F}},  // any non-zero presses
                  });
}

struct AnalogStep {
    std::uint8_t a;  // event byte (carries the value's top two bits)
    std::uint8_t b;
    Bytes clients;  // output 0
    Bytes capture;  // output 2
    std::uint16_t rangeMin;
    std::uint16_t rangeMax;
};

struct AnalogCase {
    std::string name;
    std::uint32_t slot;
    std::vector<AnalogStep> steps;
};
void PrintTo(const AnalogCase& c, std::ostream* os) {
    *os << c.name;
}

class ControlMapAnalogTest : public ::testing::TestWithParam<AnalogCase> {};

TEST_P(ControlMapAnalogTest, ValuesScaleFromTheirCalibratedRange) {
    const AnalogCase& c = GetParam();
    KzControlMap map = WithDefaults(KzEventMapSet::Keyboard);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const AnalogStep& s = c.steps[i];
        map.ProcessEvent(s.a, s.b);
        EXPECT_EQ(s.clients, OutputBytes(map, 0)) << "step " << i;
        EXPECT_EQ(s.capture, OutputBytes(map, 2)) << "step " << i;
        EXPECT_EQ(s.rangeMin, map.RangeMin(c.slot)) << "step " << i;
        EXPECT_EQ(s.rangeMax, map.RangeMax(c.slot)) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Controls, ControlMapAnalogTest,
    ::testing::Values(
        // Knob 90 (slot 3, 50..974, dead zone 1): the range ends give 0 and 127; a repeated value
        // sends nothing; travel past an end moves it (less the dead zone).
        AnalogCase{"Knob90",
                   3,
                   {{0xE0, 50, {0xB0, 0x0D, 0x00}, {0xB0, 0x49, 0x00}, 50, 974},
                    {0xE3, 0xCE, {0xB0, 0x0D, 0x7F}, {0xB0, 0x49, 0x7F}, 50, 974},  // 974
                    {0xE3, 0xCE, {}, {}, 50, 974},
                    {0xE3, 0xFF, {}, {}, 50, 1022},                              // 1023
                    {0xE1, 0xFF, {0xB0, 0x0D, 60}, {0xB0, 0x49, 60}, 50, 1022},  // 511
                    {0xE0, 0x00, {0xB0, 0x0D, 0x00}, {0xB0, 0x49, 0x00}, 1, 1022}}},
        // The mod wheel (slot 1, 200..700, dead zone 10) rests below its range: values there do not
        // calibrate until the wheel has first moved past the range's start.
        AnalogCase{"ModWheel",
                   1,
                   {{0xF4, 100, {}, {0xB0, 0x01, 0x00}, 200, 700},
                    {0xF4, 150, {}, {}, 200, 700},
                    {0xF5, 0x2C, {}, {0xB0, 0x01, 25}, 200, 700},  // 300
                    {0xF4, 100, {}, {0xB0, 0x01, 0x00}, 110, 700}}},
        // The pedal (slot 2, dead zone 1): values above 768 do not calibrate.
        AnalogCase{"Pedal",
                   2,
                   {{0xFF, 0xFF, {0xB0, 0x04, 0x7F}, {0xB0, 0x0B, 0x7F}, 200, 700},
                    {0xFF, 0x00, {}, {}, 200, 767},  // 768 still calibrates
                    {0xFC, 0x64, {0xB0, 0x04, 0x00}, {0xB0, 0x0B, 0x00}, 101, 767}}}),
    [](const ::testing::TestParamInfo<AnalogCase>& info) { return info.param.name; });

TEST(ControlMapTest, PitchWheelLearnsItsCentreAndBendsAroundIt) {
    KzControlMap map = WithDefaults(KzEventMapSet::Keyboard);
    auto bend = [&](std::uint32_t value) {
        map.ProcessEvent(static_cast<std::uint8_t>(0xF0 | (value >> 8)),
                         static_cast<std::uint8_t>(value & 0xFF));
        return OutputBytes(map, 2);
    };
    EXPECT_EQ((Bytes{0xE0, 0x00, 0x40}), bend(500));  // a new centre: no bend, sent once
    EXPECT_EQ(Bytes{}, bend(500));                    // within 24: the centre is set
    EXPECT_TRUE(map.BendCentreSet());
    EXPECT_EQ(500, map.BendCentre());
    EXPECT_EQ(Bytes{}, bend(524));  // still within 24 of the centre
    // The ends: 1023 calibrates the top to 1013, 0 the bottom to 10.
    EXPECT_EQ((Bytes{0xE0, 0x7F, 0x7F}), bend(1023));
    EXPECT_EQ((Bytes{0xE0, 0x00, 0x00}), bend(0));
    EXPECT_EQ(10, map.RangeMin(0));
    EXPECT_EQ(1013, map.RangeMax(0));
    EXPECT_EQ((Bytes{0xE0, 0x00, 0x40}), bend(490));  // back at the centre
    // Half-way down: Scale(248, 10, 475, 0, 8192) = 4193.
    EXPECT_EQ((Bytes{0xE0, 4193 & 0x7F, 4193 >> 7}), bend(248));
}

TEST(ControlMapTest, AValueSplitOverTwoTemplatesPutsItsHighPartFirst) {
    KzControlMap map(true);
    KzEventMaps& maps = map.Maps();
    // Knob 92: a 14-bit value, high seven bits into B0 0E FF, low seven into B0 2E 00.
    auto set = [](KzEventMapEntry& e, Bytes bytes, KzTemplateValue value) {
        e.type = KZ_EVENT_TYPE_CLIENTS;
        e.length = static_cast<std::uint32_t>(bytes.size());
        std::memcpy(e.data, bytes.data(), bytes.size());
        std::memcpy(e.data + KZ_TEMPLATE_VALUE_OFFSET, &value, sizeof(value));
    };
    set(maps.primary[92], {0xB0, 0x0E, 0xFF}, {7, 0, 16383, 2});
    set(maps.primary[93], {0xB0, 0x2E, 0x00}, {7, 0, 16383, 2});
    map.ProcessEvent(0xE7, 0xCE);  // 974: the top of the range
    EXPECT_EQ((Bytes{0xB0, 0x0E, 0x7F}), OutputBytes(map, 0));
    EXPECT_EQ((Bytes{0xB0, 0x2E, 0x7F}), OutputBytes(map, 1));
    map.ProcessEvent(0xE5, 0xFF);  // 511: Scale(511, 50, 974, 0, 16383) = 8174
    EXPECT_EQ((Bytes{0xB0, 0x0E, 8174 >> 7}), OutputBytes(map, 0));
    EXPECT_EQ((Bytes{0xB0, 0x2E, 8174 & 0x7F}), OutputBytes(map, 1));
}

TEST(ControlMapTest, TemplatesThatCannotTakeTheirValueAreLeftAlone) {
    KzControlMap map(true);
    KzEventMapEntry& e = map.Maps().primary[94];
    e.type = KZ_EVENT_TYPE_CLIENTS;
    e.length = 300;  // longer than a template can be: not sent
    map.ProcessEvent(0xE8, 100);
    EXPECT_EQ(0u, map.Output(0).length);
    // A value position at the end of the message buffer: nothing is written past it.
    std::uint8_t message[KZ_EVENT_DATA_BYTES + 1] = {};
    message[KZ_EVENT_DATA_BYTES] = 0xAA;
    message[KZ_EVENT_DATA_BYTES - 1] = 0xFF;
    KzControlMap::InsertValue(message, 0x3FFF, 14, 14, KZ_EVENT_DATA_BYTES - 1);
    EXPECT_EQ(0xFF, message[KZ_EVENT_DATA_BYTES - 1]);
    EXPECT_EQ(0xAA, message[KZ_EVENT_DATA_BYTES]);
}

struct ScaleCase {
    std::string name;
    std::uint32_t v, inLo, inHi, outLo, outHi, expected;
};
void PrintTo(const ScaleCase& c, std::ostream* os) {
    *os << c.name;
}

class ControlMapScaleTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ControlMapScaleTest, ScalesWithinTheOutputRange) {
    const ScaleCase& c = GetParam();
    EXPECT_EQ(c.expected, KzControlMap::Scale(c.v, c.inLo, c.inHi, c.outLo, c.outHi));
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ControlMapScaleTest,
    ::testing::Values(ScaleCase{"Bottom", 50, 50, 974, 0, 127, 0},
                      ScaleCase{"Top", 974, 50, 974, 0, 127, 127},
                      ScaleCase{"Middle", 512, 50, 974, 0, 127, 63},
                      ScaleCase{"BelowClamped", 0, 50, 974, 10, 127, 10},
                      ScaleCase{"AboveClamped", 1023, 50, 974, 0, 127, 127},
                      ScaleCase{"EmptyInputRange", 600, 700, 700, 5, 127, 5},
                      ScaleCase{"ReversedInputRange", 600, 974, 50, 5, 127, 5},
                      ScaleCase{"ZeroInputTop", 600, 0, 0, 5, 127, 0},
                      ScaleCase{"ZeroOutputTop", 600, 50, 974, 0, 0, 0},
                      // A reversed output range is taken the right way round, never wrapping.
                      ScaleCase{"ReversedOutputTop", 974, 50, 974, 127, 0, 127},
                      ScaleCase{"ReversedOutputMiddle", 512, 50, 974, 127, 0, 63}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) { return info.param.name; });

}  // namespace
