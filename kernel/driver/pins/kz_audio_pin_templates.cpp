// Stream information templates of the audio pins.
#include "kernel/driver/pins/kz_audio_pin_templates.h"

namespace {

// Least sizes that the stream class checks before a position request reaches the pin: the request
// must hold a whole KSPROPERTY and the answer buffer a whole KSAUDIO_POSITION.
constexpr ULONG kPositionMinProperty = sizeof(KSPROPERTY);
constexpr ULONG kPositionMinData = sizeof(KSAUDIO_POSITION);

// Each item gives the property id, TRUE for get support, the least request and data sizes, then no
// set support, no values and no relations.
const KSPROPERTY_ITEM kPositionItem[] = {
    {KSPROPERTY_AUDIO_POSITION, TRUE, kPositionMinProperty, kPositionMinData, FALSE, FALSE, 0},
};
// KSP_PIN is the least request size and zero the least data size, so only the request's size is
// checked here.
const KSPROPERTY_ITEM kRenderPinItem[] = {
    {KSPROPERTY_PIN_INTERFACES, TRUE, sizeof(KSP_PIN), 0, FALSE, FALSE, 0},
};
// Volume and mute take a channel-addressed node request and a LONG value; latency takes a plain
// KSPROPERTY and answers a KSTIME.
const KSPROPERTY_ITEM kBridgeAudioItems[] = {
    {KSPROPERTY_AUDIO_VOLUMELEVEL, TRUE, sizeof(KSNODEPROPERTY_AUDIO_CHANNEL), sizeof(LONG), FALSE,
     FALSE, 0},
    {KSPROPERTY_AUDIO_MUTE, TRUE, sizeof(KSNODEPROPERTY_AUDIO_CHANNEL), sizeof(LONG), FALSE, FALSE,
     0},
    {KSPROPERTY_AUDIO_LATENCY, TRUE, sizeof(KSPROPERTY), sizeof(KSTIME), FALSE, FALSE, 0},
};
// The counts and instance queries name a pin, so they need a KSP_PIN, except the pin type count,
// which needs only a KSPROPERTY.
const KSPROPERTY_ITEM kBridgePinItems[] = {
    {KSPROPERTY_PIN_CTYPES, TRUE, sizeof(KSPROPERTY), sizeof(ULONG), FALSE, FALSE, 0},
    {KSPROPERTY_PIN_GLOBALCINSTANCES, TRUE, sizeof(KSP_PIN), sizeof(KSPIN_CINSTANCES), FALSE, FALSE,
     0},
    {KSPROPERTY_PIN_NECESSARYINSTANCES, TRUE, sizeof(KSP_PIN), sizeof(ULONG), FALSE, FALSE, 0},
};

// The count in each set must equal the length of the item array it points to.
const KSPROPERTY_SET kCaptureSets[] = {
    {&KSPROPSETID_Audio, 1, kPositionItem, 0, nullptr},
};
// Render adds the pin set to capture's position item.
const KSPROPERTY_SET kRenderSets[] = {
    {&KSPROPSETID_Audio, 1, kPositionItem, 0, nullptr},
    {&KSPROPSETID_Pin, 1, kRenderPinItem, 0, nullptr},
};
// Both counts are 3, the lengths of the bridge item arrays.
const KSPROPERTY_SET kBridgeInSets[] = {
    {&KSPROPSETID_Audio, 3, kBridgeAudioItems, 0, nullptr},
    {&KSPROPSETID_Pin, 3, kBridgePinItems, 0, nullptr},
};

// One entry, shared by both bridge templates. The cast is there because the stream information
// holds non-const format pointers.
KSDATAFORMAT* const kAnalogFormats[] = {const_cast<KSDATARANGE*>(&kKzAnalogRange)};

// Builds one pin's stream information with exactly one format entry, no events and no mediums;
// `formats` may be null.
HW_STREAM_INFORMATION MakeInfo(ULONG instances, KSPIN_DATAFLOW flow, ULONG setCount,
                               const KSPROPERTY_SET* sets, const GUID* category, const GUID* name,
                               bool bridge, KSDATAFORMAT** formats) {
    HW_STREAM_INFORMATION info{};
    info.NumberOfPossibleInstances = instances;
    info.DataFlow = flow;
    info.DataAccessible = TRUE;
    // This stays 1 even when `formats` is null.
    info.NumberOfFormatArrayEntries = 1;
    info.StreamFormatsArray = formats;
    info.NumStreamPropArrayEntries = setCount;
    info.StreamPropertiesArray = sets;
    info.NumStreamEventArrayEntries = 0;
    info.StreamEventsArray = nullptr;
    info.Category = category;
    info.Name = name;
    info.MediumsCount = 0;
    info.Mediums = nullptr;
    info.BridgeStream = bridge ? TRUE : FALSE;
    return info;
}

}  // namespace

// Stereo, 16 to 24 bits, 44100 to 96000 Hz.
const KSDATARANGE_AUDIO kKzPcmRange = {
    {sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
     KSDATAFORMAT_SPECIFIER_WAVEFORMATEX},
    2,
    16,
    24,
    44100,
    96000,
};

const KSDATARANGE kKzAnalogRange = {
    sizeof(KSDATARANGE),        0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG,
    KSDATAFORMAT_SPECIFIER_NONE};

// The PCM pins point their format array at their own copy of the range.
const HW_STREAM_INFORMATION kKzCaptureTemplate =
    MakeInfo(1, KSPIN_DATAFLOW_OUT, 1, kCaptureSets, &KSCATEGORY_AUDIO, &KZ_PIN_NAME_CAPTURE, false,
             nullptr);
// Render has no name and answers both the audio and the pin sets.
const HW_STREAM_INFORMATION kKzRenderTemplate =
    MakeInfo(1, KSPIN_DATAFLOW_IN, 2, kRenderSets, &KSCATEGORY_AUDIO, nullptr, false, nullptr);
// Zero possible instances: this pin is described but never opened for data.
const HW_STREAM_INFORMATION kKzBridgeInTemplate =
    MakeInfo(0, KSPIN_DATAFLOW_IN, 2, kBridgeInSets, &KZ_PIN_CATEGORY_BRIDGE_IN, nullptr, true,
             const_cast<KSDATAFORMAT**>(kAnalogFormats));
// No property sets at all; the speaker node type serves as its category.
const HW_STREAM_INFORMATION kKzBridgeOutTemplate =
    MakeInfo(0, KSPIN_DATAFLOW_OUT, 0, nullptr, &KSNODETYPE_SPEAKER, &KZ_PIN_NAME_BRIDGE_OUT, true,
             const_cast<KSDATAFORMAT**>(kAnalogFormats));
