#include "kernel/driver/device_caps.h"

#include "shared/kz_device_ids.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every field with its name, so that a mismatch names the field.
std::vector<std::pair<std::string, std::uint32_t>> Fields(const KzDeviceCaps& c) {
    return {
        {"productId", c.productId},
        {"hasOrselPort", c.hasOrselPort},
        {"meterKindA", c.meterKindA},
        {"simpleInterface", c.simpleInterface},
        {"meterKindB", c.meterKindB},
        {"meterKindC", c.meterKindC},
        {"hasControlEvents", c.hasControlEvents},
        {"streamAltSetting", c.streamAltSetting},
        {"interfaceSetting2", c.interfaceSetting2},
        {"startMeterThread", c.startMeterThread},
        {"altSetting2", c.altSetting2},
        {"modelFlagA", c.modelFlagA},
        {"hasProxyLink", c.hasProxyLink},
        {"sendStartupAtt", c.sendStartupAtt},
        {"modelFlagB", c.modelFlagB},
        {"outChannels", c.outChannels},
        {"inChannels", c.inChannels},
        {"engineChannels", c.engineChannels},
        {"frameChannels", c.frameChannels},
        {"modelFlagC", c.modelFlagC},
        {"midiPortModeA", c.midiPortModeA},
        {"rate39062", c.rate39062},
        {"fullInputTable", c.fullInputTable},
        {"inputPairSelect", c.inputPairSelect},
        {"hasKeyboard", c.hasKeyboard},
        {"inputConverterSwitch", c.inputConverterSwitch},
        {"srcChannels", c.srcChannels},
        {"streamMode", c.streamMode},
        {"engineSampleKind", c.engineSampleKind},
        {"usbSpeed", c.usbSpeed},
        {"hasMidiInReader", c.hasMidiInReader},
        {"maxSampleRate", c.maxSampleRate},
        {"stream32Bit", c.stream32Bit},
        {"eightInputKeys", c.eightInputKeys},
        {"pipeLayout", c.pipeLayout},
        {"modelClass", c.modelClass},
        {"only48k", c.only48k},
        {"supported", c.supported},
        {"modelCode", c.modelCode},
        {"midiPortModeB", c.midiPortModeB},
        {"midiPacketSize", c.midiPacketSize},
        {"timedWriteFlag", c.timedWriteFlag},
    };
}

void ExpectSameRecord(const KzDeviceCaps& expected, const KzDeviceCaps& actual,
                      const std::string& model) {
    const auto want = Fields(expected);
    const auto got = Fields(actual);
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].second, got[i].second) << model << ": field " << want[i].first;
    }
}

using Row = std::function<void(KzDeviceCaps&)>;

// Each model's values written out in full (no sharing between rows), so that a
// wrong "as X plus" chain in the driver shows up here.
void VSet(KzDeviceCaps& c) {
    c.modelFlagA = 1;
    c.sendStartupAtt = 1;
    c.frameChannels = 4;
    c.modelFlagC = 0;
    c.midiPortModeA = 0;
    c.rate39062 = 0;
    c.srcChannels = 8;
    c.modelClass = 3;
}

const std::vector<std::pair<std::uint16_t, Row>>& ExpectedRows() {
    static const std::vector<std::pair<std::uint16_t, Row>> rows = {
        {KZ_PID_VELLOQ_ROAN,
         [](KzDeviceCaps& c) {
             VSet(c);
             c.simpleInterface = 1, c.hasProxyLink = 1, c.fullInputTable = 1;
             c.modelCode = 0x20008;
         }},
        {KZ_PID_VELLOQ_SORREL,
         [](KzDeviceCaps& c) {
             VSet(c);
             c.meterKindB = 1, c.hasControlEvents = 1, c.hasProxyLink = 1, c.fullInputTable = 1;
             c.modelCode = 0x30008;
         }},
        {KZ_PID_VELLOQ_OCHRE,
         [](KzDeviceCaps& c) {
             VSet(c);
             c.meterKindB = 1, c.hasControlEvents = 1, c.fullInputTable = 1, c.hasKeyboard = 1;
             c.modelCode = 0x40008;
         }},
        {KZ_PID_VELLOQ_ASHEN,
         [](KzDeviceCaps& c) {
             VSet(c);
             c.simpleInterface = 1, c.modelFlagB = 0, c.inputConverterSwitch = 1;
             c.modelCode = 0x50008;
         }},
        {KZ_PID_VELLOQ_BIRCHEN,
         [](KzDeviceCaps& c) {
             VSet(c);
             c.simpleInterface = 1, c.modelFlagB = 0, c.inputConverterSwitch = 1;
             c.modelCode = 0x60008;
         }},
        {KZ_PID_VELLOQ_WREN,
         [](KzDeviceCaps& c) {
             VSet(c);
             c.simpleInterface = 1, c.modelFlagB = 0, c.inputConverterSwitch = 1;
             c.modelCode = 0x80008;
         }},
        {KZ_PID_VELLOQ_VERMIL,
         [](KzDeviceCaps& c) {
             VSet(c);
             c.meterKindB = 1, c.hasControlEvents = 1, c.fullInputTable = 1, c.hasKeyboard = 1;
             c.eightInputKeys = 1;
             c.modelCode = 0x70008;
         }},
        {KZ_PID_VELLOQ_TAWNY,
         [](KzDeviceCaps& c) {
             c.streamAltSetting = 4, c.altSetting2 = 4, c.meterKindC = 1, c.hasControlEvents = 1;
             c.modelFlagA = 1, c.outChannels = 8, c.inChannels = 8, c.engineChannels = 8;
             c.frameChannels = 12, c.midiPortModeA = 0, c.rate39062 = 0, c.fullInputTable = 1;
             c.inputPairSelect = 0, c.srcChannels = 8, c.streamMode = 1, c.engineSampleKind = 3;
             c.usbSpeed = 2, c.hasMidiInReader = 1, c.maxSampleRate = 96000, c.stream32Bit = 1;
             c.eightInputKeys = 1, c.pipeLayout = 2, c.modelClass = 1;
             c.modelCode = 0x90008;
         }},
        {KZ_PID_TAWNY,
         [](KzDeviceCaps& c) {
             c.streamAltSetting = 1, c.altSetting2 = 4, c.meterKindC = 1, c.hasControlEvents = 1;
             c.modelFlagA = 1, c.outChannels = 8, c.inChannels = 8, c.engineChannels = 8;
             c.frameChannels = 12, c.midiPortModeA = 0, c.rate39062 = 0, c.fullInputTable = 1;
             c.inputPairSelect = 0, c.srcChannels = 8, c.streamMode = 1, c.engineSampleKind = 3;
             c.usbSpeed = 2, c.hasMidiInReader = 1, c.maxSampleRate = 96000, c.stream32Bit = 1;
             c.eightInputKeys = 1, c.pipeLayout = 2, c.modelClass = 1;
             c.modelCode = 0xE0008;
         }},
        {KZ_PID_CATRIX_Z5,
         [](KzDeviceCaps& c) {
             c.streamAltSetting = 1, c.altSetting2 = 1, c.inChannels = 8, c.frameChannels = 8;
             c.midiPortModeA = 0, c.rate39062 = 0, c.fullInputTable = 1, c.inputPairSelect = 0;
             c.srcChannels = 8, c.streamMode = 2, c.usbSpeed = 2, c.hasMidiInReader = 1;
             c.pipeLayout = 2, c.modelClass = 2, c.only48k = 1;
         }},
        {KZ_PID_CATRIX_Z5_LIVE,
         [](KzDeviceCaps& c) {
             c.streamAltSetting = 1, c.altSetting2 = 1, c.inChannels = 8, c.frameChannels = 8;
             c.midiPortModeA = 0, c.rate39062 = 0, c.fullInputTable = 1, c.inputPairSelect = 0;
             c.srcChannels = 8, c.streamMode = 2, c.usbSpeed = 2, c.hasMidiInReader = 1;
             c.pipeLayout = 2, c.modelClass = 2, c.only48k = 1;
             c.hasOrselPort = 1;
         }},
        {KZ_PID_CATRIX_Z5_PRO,
         [](KzDeviceCaps& c) {
             c.streamAltSetting = 1, c.altSetting2 = 1, c.inChannels = 8, c.frameChannels = 8;
             c.midiPortModeA = 0, c.rate39062 = 0, c.fullInputTable = 1, c.inputPairSelect = 0;
             c.srcChannels = 8, c.streamMode = 2, c.usbSpeed = 2, c.hasMidiInReader = 1;
             c.pipeLayout = 2, c.modelClass = 2, c.only48k = 1;
             c.hasOrselPort = 1;
         }},
        {KZ_PID_CATRIX_JALO5,
         [](KzDeviceCaps& c) {
             c.streamAltSetting = 1, c.altSetting2 = 1, c.inChannels = 2, c.frameChannels = 2;
             c.midiPortModeA = 0, c.rate39062 = 0, c.fullInputTable = 1, c.inputPairSelect = 0;
             c.srcChannels = 2, c.streamMode = 2, c.usbSpeed = 2, c.hasMidiInReader = 1;
             c.pipeLayout = 2, c.modelClass = 2, c.only48k = 1;
             c.hasOrselPort = 1;
         }},
        {KZ_PID_ROAN,
         [](KzDeviceCaps& c) {
             VSet(c);
             c.simpleInterface = 1, c.hasProxyLink = 1, c.fullInputTable = 1;
             c.modelCode = 0xA0008;
         }},
        {KZ_PID_SORREL,
         [](KzDeviceCaps& c) {
             VSet(c);
             c.meterKindB = 1, c.hasControlEvents = 1, c.hasProxyLink = 1, c.fullInputTable = 1;
             c.modelCode = 0xB0008;
         }},
        {KZ_PID_OCHRE,
         [](KzDeviceCaps& c) {
             VSet(c);
             c.meterKindB = 1, c.hasControlEvents = 1, c.fullInputTable = 1, c.hasKeyboard = 1;
             c.modelCode = 0xC0008;
         }},
        {KZ_PID_WREN,
         [](KzDeviceCaps& c) {
             VSet(c);
             c.simpleInterface = 1, c.modelFlagB = 0, c.inputConverterSwitch = 1;
             c.modelCode = 0xD0008;
         }},
        {KZ_PID_BRENLOW,
         [](KzDeviceCaps& c) {
             VSet(c);
             c.meterKindA = 1, c.hasProxyLink = 1, c.modelFlagB = 0;
             c.modelCode = 0x10008;
         }},
        {KZ_PID_BASS_CATRIXQE,
         [](KzDeviceCaps& c) {
             c.streamAltSetting = 5, c.altSetting2 = 5, c.inputPairSelect = 0, c.pipeLayout = 1;
             c.modelCode = 0x60003;
         }},
        {KZ_PID_BASS_CATRIXQE_PRO,
         [](KzDeviceCaps& c) {
             c.streamAltSetting = 5, c.altSetting2 = 5, c.inputPairSelect = 0, c.pipeLayout = 1;
             c.modelCode = 0x70003;
         }},
        {KZ_PID_BASS_CATRIXQE_LIVE,
         [](KzDeviceCaps& c) {
             c.hasOrselPort = 1, c.streamAltSetting = 1, c.altSetting2 = 1, c.inputPairSelect = 0;
             c.pipeLayout = 1;
             c.modelCode = 0xB0003;
         }},
        {KZ_PID_CATRIXQE_LIVE,
         [](KzDeviceCaps& c) {
             c.hasOrselPort = 1, c.streamAltSetting = 1, c.altSetting2 = 1, c.inputPairSelect = 0;
             c.pipeLayout = 1, c.timedWriteFlag = 1;
             c.modelCode = 0xA0003;
         }},
        {KZ_PID_CATRIXQE,
         [](KzDeviceCaps& c) {
             c.streamAltSetting = 5, c.altSetting2 = 5, c.inputPairSelect = 0, c.pipeLayout = 1;
             c.timedWriteFlag = 1;
             c.modelCode = 0x20003;
         }},
        {KZ_PID_CATRIXQE_PRO,
         [](KzDeviceCaps& c) {
             c.streamAltSetting = 5, c.altSetting2 = 5, c.inputPairSelect = 0, c.pipeLayout = 1;
             c.timedWriteFlag = 1;
             c.modelCode = 0x50003;
         }},
        {KZ_PID_W51_1,
         [](KzDeviceCaps& c) {
             c.streamAltSetting = 5, c.altSetting2 = 5, c.midiPortModeA = 0, c.rate39062 = 0;
             c.inputPairSelect = 0, c.pipeLayout = 1, c.only48k = 1, c.midiPortModeB = 1;
             c.midiPacketSize = 8;
         }},
        {KZ_PID_W51_2,
         [](KzDeviceCaps& c) {
             c.streamAltSetting = 5, c.altSetting2 = 5, c.midiPortModeA = 0, c.rate39062 = 0;
             c.inputPairSelect = 0, c.pipeLayout = 1, c.only48k = 1, c.midiPortModeB = 1;
             c.midiPacketSize = 8;
         }},
        {KZ_PID_QUARROW, [](KzDeviceCaps&) {}},
    };
    return rows;
}

KzDeviceCaps RecordFor(std::uint16_t id) {
    KzDeviceCaps caps;
    caps.SetProductId(id);
    return caps;
}

TEST(DeviceCaps, DefaultsAreTheTableDefaults) {
    const KzDeviceCaps caps;
    const auto fields = Fields(caps);
    // The defaults as the record's table lists them, in field order.
    // clang-format off
    const std::vector<std::uint32_t> defaults = {
        0, 0, 0, 0, 0, 0, 0, 0, 0, 1,       // productId .. startMeterThread
        2, 0, 0, 0, 1, 2, 2, 2, 2, 1,       // altSetting2 .. modelFlagC
        1, 1, 0, 1, 0, 0, 4, 0, 1, 1,       // midiPortModeA .. usbSpeed
        0, 48000, 0, 0, 0, 0, 0, 1, 0, 0,   // hasMidiInReader .. midiPortModeB
        32, 0};                             // midiPacketSize, timedWriteFlag
    // clang-format on
    ASSERT_EQ(defaults.size(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(defaults[i], fields[i].second) << fields[i].first;
    }
}

TEST(DeviceCaps, EveryModelRowOverTheDefaults) {
    for (const auto& [id, row] : ExpectedRows()) {
        KzDeviceCaps expected;
        expected.productId = id;
        row(expected);
        ExpectSameRecord(expected, RecordFor(id), std::string(KzProductName(id)));
    }
}

TEST(DeviceCaps, EveryProductOfTheIdTableHasARow) {
    EXPECT_EQ(ExpectedRows().size(), kKzProducts.size());
    for (const KzProductInfo& product : kKzProducts) {
        EXPECT_EQ(1, RecordFor(product.productId).supported) << product.name;
    }
}

TEST(DeviceCaps, UnknownIdKeepsDefaultsAndIsUnsupported) {
    for (std::uint16_t id : {0x0000, 0x4000, 0x401C, 0xFFFF}) {
        KzDeviceCaps expected;
        expected.productId = id;
        expected.supported = 0;
        const KzDeviceCaps caps = RecordFor(id);
        ExpectSameRecord(expected, caps, "unknown id " + std::to_string(id));
        // The driver still starts on it: full speed, two channels, base control, 48 kHz.
        EXPECT_EQ(48000u, caps.maxSampleRate);
        EXPECT_EQ(2u, caps.outChannels);
        EXPECT_EQ(0u, caps.streamMode);
        EXPECT_EQ(KZ_USB_FULL_SPEED, caps.usbSpeed);
        EXPECT_EQ(KZ_MODEL_CLASS_BASE, caps.modelClass);
    }
}

TEST(DeviceCaps, SettingAnotherIdLeavesNothingOfThePreviousModel) {
    KzDeviceCaps caps;
    caps.SetProductId(KZ_PID_VELLOQ_TAWNY);
    caps.SetProductId(KZ_PID_QUARROW);
    KzDeviceCaps expected;
    expected.productId = KZ_PID_QUARROW;
    ExpectSameRecord(expected, caps, "Quarrow after Velloq Tawny");
}

TEST(DeviceCaps, CatrixQeFamilyAndQuarrowStreamAt39062) {
    for (std::uint16_t id :
         {KZ_PID_CATRIXQE, KZ_PID_CATRIXQE_PRO, KZ_PID_CATRIXQE_LIVE, KZ_PID_BASS_CATRIXQE,
          KZ_PID_BASS_CATRIXQE_PRO, KZ_PID_BASS_CATRIXQE_LIVE, KZ_PID_QUARROW}) {
        EXPECT_EQ(1, RecordFor(id).rate39062) << KzProductName(id);
    }
}

TEST(DeviceCaps, HighSpeedRowsAreTheEightInputAndCatrixZ5Rows) {
    for (const KzProductInfo& product : kKzProducts) {
        const KzDeviceCaps caps = RecordFor(product.productId);
        const bool eightInput =
            product.productId == KZ_PID_VELLOQ_TAWNY || product.productId == KZ_PID_TAWNY;
        const bool z5 = caps.modelClass == KZ_MODEL_CLASS_CATRIX_Z5;
        const bool highSpeed = caps.usbSpeed == KZ_USB_HIGH_SPEED;
        EXPECT_EQ(eightInput, highSpeed && caps.stream32Bit) << product.name;
        EXPECT_EQ(eightInput || z5, highSpeed) << product.name;
        if (z5) {
            EXPECT_EQ(1, caps.only48k) << product.name;
            EXPECT_EQ(48000u, caps.maxSampleRate) << product.name;
        }
    }
}

}  // namespace
