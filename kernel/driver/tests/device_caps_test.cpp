// The capability table through what the driver does with it: which per-model control, stream
// mode and speed a family gets, which companion objects a model starts, how rows that the table
// derives from another differ from it, and the defaults an unknown product keeps.
#include "kernel/driver/device_caps.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "shared/kz_device_ids.h"
#include "shared/kz_proxy_protocol.h"

// Google Test calls this overload to print a KzHardwareMeterKind in failure messages. The name is
// looked up by the enumerator's integer value, so the array needs one entry per enumerator in that
// value order.
void PrintTo(KzHardwareMeterKind kind, std::ostream* os) {
    static const char* const kNames[] = {"None", "SignalLedsA", "CalibratedBytesB", "VuDisplayC"};
    *os << kNames[static_cast<int>(kind)];
}

namespace {

// The families as the table's rows name them.
const std::set<std::uint16_t> kEightInput{KZ_PID_VELLOQ_TAWNY, KZ_PID_TAWNY};
// The Catrix Z5 row and the rows built on it: the Live row on the Z5, and the Pro and Jalo5 rows
// on the Live.
const std::set<std::uint16_t> kCatrixZ5{KZ_PID_CATRIX_Z5, KZ_PID_CATRIX_Z5_LIVE,
                                        KZ_PID_CATRIX_Z5_PRO, KZ_PID_CATRIX_JALO5};
// The rows built on the Velloq set (the Velloq line, its unbranded twins and the Brenlow).
const std::set<std::uint16_t> kDesktopLine{
    KZ_PID_VELLOQ_ROAN,    KZ_PID_VELLOQ_SORREL, KZ_PID_VELLOQ_OCHRE,  KZ_PID_VELLOQ_ASHEN,
    KZ_PID_VELLOQ_BIRCHEN, KZ_PID_VELLOQ_WREN,   KZ_PID_VELLOQ_VERMIL, KZ_PID_ROAN,
    KZ_PID_SORREL,         KZ_PID_OCHRE,         KZ_PID_WREN,          KZ_PID_BRENLOW};
// Both the bass and the plain CatrixQe rows; the tests give all six 39062 Hz, the
// isochronous-plus-MIDI pipe layout and model codes ending in 3.
const std::set<std::uint16_t> kCatrixQe{KZ_PID_CATRIXQE,          KZ_PID_CATRIXQE_PRO,
                                        KZ_PID_CATRIXQE_LIVE,     KZ_PID_BASS_CATRIXQE,
                                        KZ_PID_BASS_CATRIXQE_PRO, KZ_PID_BASS_CATRIXQE_LIVE};
// The W51 pair shares the CatrixQe pipe layout and the Catrix Z5's 48 kHz-only flag; the second
// row is identical to the first apart from its id.
const std::set<std::uint16_t> kW51{KZ_PID_W51_1, KZ_PID_W51_2};

// A std::set holds each id at most once, so count is 0 or 1 and the result is plain membership.
bool In(const std::set<std::uint16_t>& family, std::uint16_t id) {
    return family.count(id) != 0;
}

// Starts from a default-constructed record and lets SetProductId write the model's fields. An id
// with no row keeps the defaults and ends with supported at 0.
KzDeviceCaps RecordFor(std::uint16_t id) {
    KzDeviceCaps caps;
    caps.SetProductId(id);
    return caps;
}

// The names of the fields in which two records differ, in record order.
std::vector<std::string> DifferingFields(const KzDeviceCaps& a, const KzDeviceCaps& b) {
    // Collects field names rather than a bool, so a failure shows exactly which fields moved.
    std::vector<std::string> names;
    // Every field is compared after conversion to std::uint32_t.
    auto field = [&](const char* name, std::uint32_t x, std::uint32_t y) {
        if (x != y) {
            names.emplace_back(name);
        }
    };
// #f turns the field into its own name, so the strings here are the ones the expectations spell,
// such as "modelCode".
#define KZ_FIELD(f) field(#f, a.f, b.f)
    // The calls run in written order, so names come out in this order, and the expected lists
    // below must follow it. A record field left out of these lines is never compared by any test.
    KZ_FIELD(productId), KZ_FIELD(hasOrselPort), KZ_FIELD(meterKindA), KZ_FIELD(simpleInterface);
    KZ_FIELD(meterKindB), KZ_FIELD(meterKindC), KZ_FIELD(hasControlEvents);
    KZ_FIELD(streamAltSetting), KZ_FIELD(interfaceSetting2), KZ_FIELD(startMeterThread);
    KZ_FIELD(altSetting2), KZ_FIELD(modelFlagA), KZ_FIELD(hasProxyLink), KZ_FIELD(sendStartupAtt);
    KZ_FIELD(modelFlagB), KZ_FIELD(outChannels), KZ_FIELD(inChannels), KZ_FIELD(engineChannels);
    KZ_FIELD(frameChannels), KZ_FIELD(modelFlagC), KZ_FIELD(midiPortModeA), KZ_FIELD(rate39062);
    KZ_FIELD(fullInputTable), KZ_FIELD(inputPairSelect), KZ_FIELD(hasKeyboard);
    KZ_FIELD(inputConverterSwitch), KZ_FIELD(srcChannels), KZ_FIELD(streamMode);
    KZ_FIELD(engineSampleKind), KZ_FIELD(usbSpeed), KZ_FIELD(hasMidiInReader);
    KZ_FIELD(maxSampleRate), KZ_FIELD(stream32Bit), KZ_FIELD(eightInputKeys), KZ_FIELD(pipeLayout);
    KZ_FIELD(modelClass), KZ_FIELD(only48k), KZ_FIELD(supported), KZ_FIELD(modelCode);
    KZ_FIELD(midiPortModeB), KZ_FIELD(midiPacketSize), KZ_FIELD(timedWriteFlag);
#undef KZ_FIELD
    return names;
}

std::string Name(std::uint16_t id) {
    return std::string(KzProductName(id));
}

// Every product in kKzProducts must get a row that marks it supported and keeps the id that was
// set.
TEST(DeviceCaps, EveryKnownProductIsSupportedAndKeepsItsId) {
    for (const KzProductInfo& product : kKzProducts) {
        const KzDeviceCaps caps = RecordFor(product.productId);
        EXPECT_EQ(1, caps.supported) << product.name;
        EXPECT_EQ(product.productId, caps.productId) << product.name;
    }
}

// The reference record is the default one with only the id and supported changed, so an empty
// difference means SetProductId touched nothing else for these ids. The explicit checks after it
// then pin what those defaults actually are.
TEST(DeviceCaps, AnUnknownIdKeepsEveryDefaultTheDriverStartsWith) {
    for (std::uint16_t id : {0x0000, 0x4000, 0x401C, 0xFFFF}) {
        const KzDeviceCaps caps = RecordFor(id);
        KzDeviceCaps defaults;
        defaults.productId = id;
        defaults.supported = 0;
        EXPECT_EQ(std::vector<std::string>{}, DifferingFields(defaults, caps)) << id;
        EXPECT_EQ(0, caps.supported);
        EXPECT_EQ(48000u, caps.maxSampleRate);
        EXPECT_EQ(2u, caps.outChannels);
        EXPECT_EQ(2u, caps.inChannels);
        EXPECT_EQ(KZ_STREAM_MODE_STEREO, caps.streamMode);
        EXPECT_EQ(KZ_USB_FULL_SPEED, caps.usbSpeed);
        EXPECT_EQ(KZ_MODEL_CLASS_BASE, caps.modelClass);
        EXPECT_EQ(KZ_PIPE_LAYOUT_ISOCH, caps.pipeLayout);
    }
    // The Quarrow interface is the defaults, supported.
    KzDeviceCaps unknown = RecordFor(0x4000);
    // Quarrow's record differs from an unknown id's only in productId and supported.
    EXPECT_EQ((std::vector<std::string>{"productId", "supported"}),
              DifferingFields(unknown, RecordFor(KZ_PID_QUARROW)));
}

// SetProductId must rewrite every field. A record that first held the eight-input Tawny has to
// match a fresh Quarrow record exactly, with no stream mode, rate or speed left over.
TEST(DeviceCaps, SettingAnotherIdLeavesNothingOfThePreviousModel) {
    KzDeviceCaps caps;
    caps.SetProductId(KZ_PID_VELLOQ_TAWNY);
    caps.SetProductId(KZ_PID_QUARROW);
    EXPECT_EQ(std::vector<std::string>{}, DifferingFields(RecordFor(KZ_PID_QUARROW), caps));
}

// The families are checked in this order: eight-input first, then Catrix Z5, then desktop. For
// example, KZ_PID_TAWNY gets the eight-input class, multichannel streaming, the
// isochronous-plus-bulk layout, high speed, float samples and 96000 Hz.
TEST(DeviceCaps, TheFamilyChoosesTheModelControlAndHowTheModelStreams) {
    for (const KzProductInfo& product : kKzProducts) {
        const std::uint16_t id = product.productId;
        const KzDeviceCaps caps = RecordFor(id);
        SCOPED_TRACE(Name(id));
        const bool eightInput = In(kEightInput, id);
        const bool z5 = In(kCatrixZ5, id);
        EXPECT_EQ(eightInput             ? KZ_MODEL_CLASS_EIGHT_INPUT
                  : z5                   ? KZ_MODEL_CLASS_CATRIX_Z5
                  : In(kDesktopLine, id) ? KZ_MODEL_CLASS_DESKTOP_INTERFACE
                                         : KZ_MODEL_CLASS_BASE,
                  caps.modelClass);
        EXPECT_EQ(eightInput ? KZ_STREAM_MODE_MULTICHANNEL
                  : z5       ? KZ_STREAM_MODE_DIRECT
                             : KZ_STREAM_MODE_STEREO,
                  caps.streamMode);
        // Only the CatrixQe and W51 rows use the isochronous-plus-MIDI layout; everything outside
        // the high-speed families stays on plain isochronous.
        EXPECT_EQ(eightInput || z5                    ? KZ_PIPE_LAYOUT_ISOCH_BULK
                  : In(kCatrixQe, id) || In(kW51, id) ? KZ_PIPE_LAYOUT_ISOCH_MIDI
                                                      : KZ_PIPE_LAYOUT_ISOCH,
                  caps.pipeLayout);
        // High speed is the eight-input and Catrix Z5 rows; only the eight-input rows add
        // 32-bit float samples up to 96 kHz, and the Catrix Z5 rows stream 48 kHz only.
        EXPECT_EQ(eightInput || z5 ? KZ_USB_HIGH_SPEED : KZ_USB_FULL_SPEED, caps.usbSpeed);
        // Each flag is compared as == 1, so any value other than 0 or 1 fails on both sides.
        EXPECT_EQ(eightInput, caps.stream32Bit == 1);
        EXPECT_EQ(eightInput ? KZ_SAMPLE_FLOAT : KZ_SAMPLE_PCM, caps.engineSampleKind);
        EXPECT_EQ(eightInput ? 96000u : 48000u, caps.maxSampleRate);
        // The Catrix Z5 family and the W51 pair are the 48 kHz-only rows.
        EXPECT_EQ(z5 || In(kW51, id), caps.only48k == 1);
        // The CatrixQe family and the Quarrow run at 39062 Hz whatever a client asks.
        EXPECT_EQ(In(kCatrixQe, id) || id == KZ_PID_QUARROW, caps.rate39062 == 1);
    }
}

// Each companion is expected on exactly the listed ids and off on every other product.
TEST(DeviceCaps, TheModelChoosesItsCompanionObjects) {
    const std::set<std::uint16_t> proxied{KZ_PID_BRENLOW, KZ_PID_VELLOQ_ROAN, KZ_PID_VELLOQ_SORREL,
                                          KZ_PID_ROAN, KZ_PID_SORREL};
    const std::set<std::uint16_t> controlEvents{
        KZ_PID_VELLOQ_SORREL, KZ_PID_VELLOQ_OCHRE, KZ_PID_VELLOQ_VERMIL, KZ_PID_SORREL,
        KZ_PID_OCHRE,         KZ_PID_VELLOQ_TAWNY, KZ_PID_TAWNY};
    const std::set<std::uint16_t> keyboards{KZ_PID_VELLOQ_OCHRE, KZ_PID_VELLOQ_VERMIL,
                                            KZ_PID_OCHRE};
    for (const KzProductInfo& product : kKzProducts) {
        const std::uint16_t id = product.productId;
        const KzDeviceCaps caps = RecordFor(id);
        SCOPED_TRACE(Name(id));
        EXPECT_EQ(In(proxied, id), caps.hasProxyLink == 1);
        EXPECT_EQ(In(controlEvents, id), caps.hasControlEvents == 1);
        EXPECT_EQ(In(keyboards, id), caps.hasKeyboard == 1);
        // Vermil is the only row outside the eight-input family with these keys. It is also its
        // only difference from the Ochre row apart from modelCode.
        EXPECT_EQ(In(kEightInput, id) || id == KZ_PID_VELLOQ_VERMIL, caps.eightInputKeys == 1);
        // MIDI input of the high-speed models comes through the MIDI-in reader.
        EXPECT_EQ(In(kEightInput, id) || In(kCatrixZ5, id), caps.hasMidiInReader == 1);
        // The startup message goes to exactly the rows built on the Velloq set.
        EXPECT_EQ(In(kDesktopLine, id), caps.sendStartupAtt == 1);
        // The meter thread starts for every known product, including those whose meter kind is
        // None.
        EXPECT_EQ(1, caps.startMeterThread);
        // The meter kind is derived from the record. Brenlow gets signal LEDs, and control-event
        // models outside the eight-input family get calibrated bytes. KZ_PID_SORREL gives
        // CalibratedBytesB, while KZ_PID_TAWNY has control events but gives VuDisplayC.
        const KzHardwareMeterKind meter = caps.HardwareMeterKind();
        EXPECT_EQ(id == KZ_PID_BRENLOW ? KzHardwareMeterKind::SignalLedsA
                  : In(controlEvents, id) && !In(kEightInput, id)
                      ? KzHardwareMeterKind::CalibratedBytesB
                  : In(kEightInput, id) ? KzHardwareMeterKind::VuDisplayC
                                        : KzHardwareMeterKind::None,
                  meter);
    }
    // Of the proxied models, three have an endpoint class of their own.
    EXPECT_EQ(KZPROXY_CLASS_1, KzProxyEndpointClass(KZ_PID_BRENLOW));
    EXPECT_EQ(KZPROXY_CLASS_2, KzProxyEndpointClass(KZ_PID_VELLOQ_ROAN));
    EXPECT_EQ(KZPROXY_CLASS_3, KzProxyEndpointClass(KZ_PID_VELLOQ_SORREL));
    // The unbranded twins have a proxy link, yet KzProxyEndpointClass returns 0 for them.
    EXPECT_EQ(0u, KzProxyEndpointClass(KZ_PID_ROAN));
    EXPECT_EQ(0u, KzProxyEndpointClass(KZ_PID_SORREL));
}

// Rows the table writes "as X" differ from X only in what the row names (and in the id).
TEST(DeviceCaps, RowsBuiltOnAnotherRowDifferOnlyWhereTheTableSays) {
    // One derived row: the base it is built on and the expected differing fields, in
    // DifferingFields order.
    struct Derived {
        std::uint16_t id;
        std::uint16_t base;
        std::vector<std::string> differences;  // besides productId
    };
    // Bases may themselves be derived. Z5_PRO is checked against Z5_LIVE, which is checked against
    // Z5, so each comparison covers a single step.
    const Derived rows[] = {
        {KZ_PID_VELLOQ_BIRCHEN, KZ_PID_VELLOQ_ASHEN, {"modelCode"}},
        {KZ_PID_VELLOQ_WREN, KZ_PID_VELLOQ_ASHEN, {"modelCode"}},
        {KZ_PID_VELLOQ_VERMIL, KZ_PID_VELLOQ_OCHRE, {"eightInputKeys", "modelCode"}},
        {KZ_PID_TAWNY, KZ_PID_VELLOQ_TAWNY, {"streamAltSetting", "modelCode"}},
        {KZ_PID_CATRIX_Z5_LIVE, KZ_PID_CATRIX_Z5, {"hasOrselPort"}},
        {KZ_PID_CATRIX_Z5_PRO, KZ_PID_CATRIX_Z5_LIVE, {}},
        {KZ_PID_CATRIX_JALO5,
         KZ_PID_CATRIX_Z5_LIVE,
         {"inChannels", "frameChannels", "srcChannels"}},
        {KZ_PID_ROAN, KZ_PID_VELLOQ_ROAN, {"modelCode"}},
        {KZ_PID_SORREL, KZ_PID_VELLOQ_SORREL, {"modelCode"}},
        {KZ_PID_OCHRE, KZ_PID_VELLOQ_OCHRE, {"modelCode"}},
        {KZ_PID_WREN, KZ_PID_VELLOQ_WREN, {"modelCode"}},
        {KZ_PID_BASS_CATRIXQE_PRO, KZ_PID_BASS_CATRIXQE, {"modelCode"}},
        {KZ_PID_CATRIXQE, KZ_PID_BASS_CATRIXQE, {"modelCode", "timedWriteFlag"}},
        {KZ_PID_CATRIXQE_PRO, KZ_PID_CATRIXQE, {"modelCode"}},
        {KZ_PID_CATRIXQE_LIVE, KZ_PID_BASS_CATRIXQE_LIVE, {"modelCode", "timedWriteFlag"}},
        {KZ_PID_W51_2, KZ_PID_W51_1, {}},
    };
    for (const Derived& row : rows) {
        // productId comes first in record order and always differs, so it heads every expected
        // list.
        std::vector<std::string> expected{"productId"};
        expected.insert(expected.end(), row.differences.begin(), row.differences.end());
        // A base whose row later changed would show up here as an extra differing field name.
        EXPECT_EQ(expected, DifferingFields(RecordFor(row.base), RecordFor(row.id)))
            << Name(row.id) << " as " << Name(row.base);
    }
}

// The MIDI identity reply's model code: family << 16 | 8 for the desktop interfaces, | 3 for the
// CatrixQe family, each model its own family; the other rows answer none.
TEST(DeviceCaps, ModelCodesNameOneModelEach) {
    // Gathers every nonzero code so a second model answering the same code fails.
    std::set<std::uint32_t> seen;
    for (const KzProductInfo& product : kKzProducts) {
        const std::uint16_t id = product.productId;
        const std::uint32_t code = RecordFor(id).modelCode;
        SCOPED_TRACE(Name(id));
        // The eight-input rows also answer with low word 8, alongside the desktop interfaces.
        if (In(kDesktopLine, id) || In(kEightInput, id)) {
            EXPECT_EQ(8u, code & 0xFFFFu);
        } else if (In(kCatrixQe, id)) {
            EXPECT_EQ(3u, code & 0xFFFFu);
        } else {
            EXPECT_EQ(0u, code);
            continue;
        }
        // A zero family would look like no model code at all, so the upper half must be set.
        EXPECT_NE(0u, code >> 16);
        EXPECT_TRUE(seen.insert(code).second) << std::hex << code << " twice";
    }
    // Worked values: 0x10008 is family 1 with low word 8, Tawny's 0x90008 is family 9, and
    // CatrixQe's 0x20003 is family 2 with low word 3.
    EXPECT_EQ(0x10008u, RecordFor(KZ_PID_BRENLOW).modelCode);
    EXPECT_EQ(0x90008u, RecordFor(KZ_PID_VELLOQ_TAWNY).modelCode);
    EXPECT_EQ(0x20003u, RecordFor(KZ_PID_CATRIXQE).modelCode);
}

}  // namespace
