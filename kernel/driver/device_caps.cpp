/*
 * Fills a KzDeviceCaps record for one product id. SetProductId resets the record to its defaults,
 * keeps the id and calls ApplyRow, whose switch picks the id's row. Rows build on shared helpers,
 * most of them on ApplyVelloqSet, then overwrite single fields and set modelCode; the order
 * matters because each later assignment wins. Some rows set no modelCode and keep the default's,
 * and an id with no row leaves the defaults with supported cleared.
 */
#include "kernel/driver/device_caps.h"

#include "shared/kz_device_ids.h"

namespace {

// The values that the Velloq line and the Brenlow share.
void ApplyVelloqSet(KzDeviceCaps& c) {
    // Each helper that calls this does so first, so its own assignments override these base
    // values.
    c.modelFlagA = 1;
    c.sendStartupAtt = 1;
    c.frameChannels = 4;
    c.modelFlagC = 0;
    c.midiPortModeA = 0;
    c.rate39062 = 0;
    c.srcChannels = 8;
    c.modelClass = KZ_MODEL_CLASS_DESKTOP_INTERFACE;
}

void ApplyRoan(KzDeviceCaps& c) {
    ApplyVelloqSet(c);
    c.simpleInterface = 1;
    c.hasProxyLink = 1;
    c.fullInputTable = 1;
}

// This differs from ApplyRoan by having meterKindB and hasControlEvents in place of
// simpleInterface.
void ApplySorrel(KzDeviceCaps& c) {
    ApplyVelloqSet(c);
    c.meterKindB = 1;
    c.hasControlEvents = 1;
    c.hasProxyLink = 1;
    c.fullInputTable = 1;
}

// This is like ApplySorrel, but with hasKeyboard set and without hasProxyLink.
void ApplyOchre(KzDeviceCaps& c) {
    ApplyVelloqSet(c);
    c.meterKindB = 1;
    c.hasControlEvents = 1;
    c.fullInputTable = 1;
    c.hasKeyboard = 1;
}

// Ashen, Birchen and both Wrens.
void ApplyAshen(KzDeviceCaps& c) {
    ApplyVelloqSet(c);
    c.simpleInterface = 1;
    c.modelFlagB = 0;
    c.inputConverterSwitch = 1;
}

// The eight-input models: high speed, 32-bit float engine formats, up to 96 kHz.
void ApplyEightInput(KzDeviceCaps& c) {
    // This helper does not start from ApplyVelloqSet. Every field the row needs, modelFlagA and
    // frameChannels among them, is set here directly.
    c.streamAltSetting = 4;
    c.altSetting2 = 4;
    c.meterKindC = 1;
    c.hasControlEvents = 1;
    c.modelFlagA = 1;
    c.outChannels = 8;
    c.inChannels = 8;
    c.engineChannels = 8;
    c.frameChannels = 12;
    c.midiPortModeA = 0;
    c.rate39062 = 0;
    c.fullInputTable = 1;
    c.inputPairSelect = 0;
    c.srcChannels = 8;
    c.streamMode = 1;
    c.engineSampleKind = KZ_SAMPLE_FLOAT;
    c.usbSpeed = KZ_USB_HIGH_SPEED;
    c.hasMidiInReader = 1;
    c.maxSampleRate = 96000;
    c.stream32Bit = 1;
    c.eightInputKeys = 1;
    c.pipeLayout = 2;
    c.modelClass = KZ_MODEL_CLASS_EIGHT_INPUT;
}

void ApplyCatrixZ5(KzDeviceCaps& c) {
    // Neither this helper nor the rows that use it set modelCode, so those ids keep the default's.
    c.streamAltSetting = 1;
    c.altSetting2 = 1;
    c.inChannels = 8;
    c.frameChannels = 8;
    c.midiPortModeA = 0;
    c.rate39062 = 0;
    c.fullInputTable = 1;
    c.inputPairSelect = 0;
    c.srcChannels = 8;
    c.streamMode = 2;
    c.usbSpeed = KZ_USB_HIGH_SPEED;
    c.hasMidiInReader = 1;
    c.pipeLayout = 2;
    c.modelClass = KZ_MODEL_CLASS_CATRIX_Z5;
    c.only48k = 1;
}

void ApplyCatrixZ5Live(KzDeviceCaps& c) {
    ApplyCatrixZ5(c);
    c.hasOrselPort = 1;
}

void ApplyBassCatrixQe(KzDeviceCaps& c) {
    c.streamAltSetting = 5;
    c.altSetting2 = 5;
    c.inputPairSelect = 0;
    c.pipeLayout = 1;
}

void ApplyCatrixQeLive(KzDeviceCaps& c) {
    // This sets the same fields as ApplyBassCatrixQe, with alternate setting 1 in place of 5, and
    // adds hasOrselPort.
    c.hasOrselPort = 1;
    c.streamAltSetting = 1;
    c.altSetting2 = 1;
    c.inputPairSelect = 0;
    c.pipeLayout = 1;
}

void ApplyW51(KzDeviceCaps& c) {
    c.streamAltSetting = 5;
    c.altSetting2 = 5;
    c.midiPortModeA = 0;
    c.rate39062 = 0;
    c.inputPairSelect = 0;
    c.pipeLayout = 1;
    c.only48k = 1;
    c.midiPortModeB = 1;
    c.midiPacketSize = 8;
}

// Applies the row of `id` over a record holding the defaults; false when the id has no row.
bool ApplyRow(KzDeviceCaps& c, std::uint16_t id) {
    switch (id) {
        case KZ_PID_VELLOQ_ROAN:
            ApplyRoan(c);
            c.modelCode = 0x20008;
            return true;
        case KZ_PID_VELLOQ_SORREL:
            ApplySorrel(c);
            c.modelCode = 0x30008;
            return true;
        case KZ_PID_VELLOQ_OCHRE:
            ApplyOchre(c);
            c.modelCode = 0x40008;
            return true;
        case KZ_PID_VELLOQ_ASHEN:
            ApplyAshen(c);
            c.modelCode = 0x50008;
            return true;
        case KZ_PID_VELLOQ_BIRCHEN:
            ApplyAshen(c);
            c.modelCode = 0x60008;
            return true;
        case KZ_PID_VELLOQ_WREN:
            ApplyAshen(c);
            c.modelCode = 0x80008;
            return true;
        case KZ_PID_VELLOQ_VERMIL:
            ApplyOchre(c);
            // This row ends with both hasKeyboard and eightInputKeys set. KzEventMapStore checks
            // hasKeyboard first, so this model gets the keyboard map set and service.
            c.eightInputKeys = 1;
            c.modelCode = 0x70008;
            return true;
        case KZ_PID_VELLOQ_TAWNY:
            ApplyEightInput(c);
            c.modelCode = 0x90008;
            return true;
        case KZ_PID_TAWNY:
            ApplyEightInput(c);
            // This must follow ApplyEightInput, which sets 4. This id streams on alternate setting
            // 1, while altSetting2 stays 4.
            c.streamAltSetting = 1;
            c.modelCode = 0xE0008;
            return true;
        case KZ_PID_CATRIX_Z5:
            ApplyCatrixZ5(c);
            return true;
        case KZ_PID_CATRIX_Z5_LIVE:
        case KZ_PID_CATRIX_Z5_PRO:
            ApplyCatrixZ5Live(c);
            return true;
        case KZ_PID_CATRIX_JALO5:
            ApplyCatrixZ5Live(c);
            // This narrows the three channel counts to 2 after ApplyCatrixZ5Live has set them to
            // 8.
            c.inChannels = 2;
            c.frameChannels = 2;
            c.srcChannels = 2;
            return true;
        case KZ_PID_ROAN:
            ApplyRoan(c);
            c.modelCode = 0xA0008;
            return true;
        case KZ_PID_SORREL:
            ApplySorrel(c);
            c.modelCode = 0xB0008;
            return true;
        case KZ_PID_OCHRE:
            ApplyOchre(c);
            c.modelCode = 0xC0008;
            return true;
        case KZ_PID_WREN:
            ApplyAshen(c);
            c.modelCode = 0xD0008;
            return true;
        case KZ_PID_BRENLOW:
            // This row uses no helper of its own: it is the base set plus meterKindA, hasProxyLink
            // and a cleared modelFlagB.
            ApplyVelloqSet(c);
            c.meterKindA = 1;
            c.hasProxyLink = 1;
            c.modelFlagB = 0;
            c.modelCode = 0x10008;
            return true;
        case KZ_PID_BASS_CATRIXQE:
            ApplyBassCatrixQe(c);
            c.modelCode = 0x60003;
            return true;
        case KZ_PID_BASS_CATRIXQE_PRO:
            ApplyBassCatrixQe(c);
            c.modelCode = 0x70003;
            return true;
        case KZ_PID_BASS_CATRIXQE_LIVE:
            ApplyCatrixQeLive(c);
            c.modelCode = 0xB0003;
            return true;
        case KZ_PID_CATRIXQE_LIVE:
            ApplyCatrixQeLive(c);
            // The non-Bass QE rows differ from their Bass counterparts only by timedWriteFlag and
            // modelCode.
            c.timedWriteFlag = 1;
            c.modelCode = 0xA0003;
            return true;
        case KZ_PID_CATRIXQE:
            ApplyBassCatrixQe(c);
            c.timedWriteFlag = 1;
            c.modelCode = 0x20003;
            return true;
        case KZ_PID_CATRIXQE_PRO:
            ApplyBassCatrixQe(c);
            c.timedWriteFlag = 1;
            c.modelCode = 0x50003;
            return true;
        case KZ_PID_W51_1:
        case KZ_PID_W51_2:
            ApplyW51(c);
            return true;
        case KZ_PID_QUARROW:
            return true;  // the defaults describe it
        default:
            return false;
    }
}

}  // namespace

void KzDeviceCaps::SetProductId(std::uint16_t id) {
    // Start from the defaults so that the record describes exactly one model even
    // when an id is set a second time.
    *this = KzDeviceCaps{};
    productId = id;
    if (!ApplyRow(*this, id)) {
        // productId still holds the rejected id, and every other field keeps its default.
        supported = 0;
    }
}
