// Stream information templates of the MIDI pins.
#include "kernel/driver/pins/kz_midi_pin_templates.h"

namespace {

// Every channel is enabled by the mask 0xFFFF, that is 16 bits for 16 channels; the channel and
// note counts are 0.
constexpr KSDATARANGE_MUSIC MusicRange(const GUID& subFormat) {
    return KSDATARANGE_MUSIC{{sizeof(KSDATARANGE_MUSIC), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC,
                              subFormat, KSDATAFORMAT_SPECIFIER_NONE},
                             KSMUSIC_TECHNOLOGY_PORT,
                             0,
                             0,
                             0xFFFF};
}

// Ids 2, 3 and 4 span KZ_SYNTH_ANNOUNCED_FIRST to KZ_SYNTH_ANNOUNCED_LAST, get only, with no least
// data size.
const KSPROPERTY_ITEM kSynthItems[] = {
    {2, TRUE, sizeof(KSPROPERTY), 0, FALSE, FALSE, 0},
    {3, TRUE, sizeof(KSPROPERTY), 0, FALSE, FALSE, 0},
    {4, TRUE, sizeof(KSPROPERTY), 0, FALSE, FALSE, 0},
};
// The count 3 must match kSynthItems.
const KSPROPERTY_SET kMidiStreamSets[] = {
    {&KSPROPSETID_Synth, 3, kSynthItems, 0, nullptr},
};

// Render and capture both offer MIDI and DirectMusic.
KSDATAFORMAT* const kMusicFormats[] = {
    const_cast<KSDATARANGE*>(&kKzMidiRange.DataRange),
    const_cast<KSDATARANGE*>(&kKzDirectMusicRange.DataRange),
};
KSDATAFORMAT* const kBusFormats[] = {const_cast<KSDATARANGE*>(&kKzMidiBusRange)};

// `music` chooses between two formats plus the synth set (render and capture) and the single bus
// format with no sets (bridges). Fields not set here stay zero.
HW_STREAM_INFORMATION MakeInfo(ULONG instances, KSPIN_DATAFLOW flow, bool music,
                               const GUID* category, const GUID* name, bool bridge) {
    HW_STREAM_INFORMATION info{};
    info.NumberOfPossibleInstances = instances;
    info.DataFlow = flow;
    info.DataAccessible = TRUE;
    info.NumberOfFormatArrayEntries = music ? 2 : 1;
    info.StreamFormatsArray = const_cast<KSDATAFORMAT**>(music ? kMusicFormats : kBusFormats);
    info.NumStreamPropArrayEntries = music ? 1 : 0;
    info.StreamPropertiesArray = music ? kMidiStreamSets : nullptr;
    info.Category = category;
    info.Name = name;
    info.BridgeStream = bridge ? TRUE : FALSE;
    return info;
}

}  // namespace

const KSDATARANGE_MUSIC kKzMidiRange = MusicRange(KSDATAFORMAT_SUBTYPE_MIDI);
const KSDATARANGE_MUSIC kKzDirectMusicRange = MusicRange(KSDATAFORMAT_SUBTYPE_DIRECTMUSIC);
const KSDATARANGE kKzMidiBusRange = {
    sizeof(KSDATARANGE),        0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI_BUS,
    KSDATAFORMAT_SPECIFIER_NONE};

const HW_STREAM_INFORMATION kKzMidiRenderTemplate =
    MakeInfo(1, KSPIN_DATAFLOW_IN, true, nullptr, &KZ_PIN_NAME_MIDI_RENDER, false);
// Eight instances, one for each capture pin object, and every capture pin gets this same template.
const HW_STREAM_INFORMATION kKzMidiCaptureTemplate =
    MakeInfo(8, KSPIN_DATAFLOW_OUT, true, &KSCATEGORY_AUDIO, nullptr, false);
// The bridges differ only in data flow.
const HW_STREAM_INFORMATION kKzMidiBridgeOutTemplate =
    MakeInfo(1, KSPIN_DATAFLOW_OUT, false, &KSCATEGORY_AUDIO, nullptr, true);
const HW_STREAM_INFORMATION kKzMidiBridgeInTemplate =
    MakeInfo(1, KSPIN_DATAFLOW_IN, false, &KSCATEGORY_AUDIO, nullptr, true);
