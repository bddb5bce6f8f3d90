// The filter's topology and device property table (see kz_adapter_tables.h).
#include "kernel/driver/adapter/kz_adapter_tables.h"

#include <iterator>

#include "shared/kz_drvio_tunnel.h"
#include "shared/kz_kmsg_channel.h"
#include "shared/kz_property_sets.h"

namespace {

// The topology takes the category count from std::size, so a category added here is announced with
// no further change.
const GUID kCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_CAPTURE};

// Nodes: 0 render volume, 1 render mute, 2 DAC, 3 ADC, 4 capture mute,
// 5 capture volume, 6 AGC, 7 MIDI path.
const GUID kNodes[] = {KSNODETYPE_VOLUME, KSNODETYPE_MUTE,   KSNODETYPE_DAC, KSNODETYPE_ADC,
                       KSNODETYPE_MUTE,   KSNODETYPE_VOLUME, KSNODETYPE_AGC, KZ_NODETYPE_MIDI_PATH};
// Read in parallel with kNodes. KSTOPOLOGY gives the names no count of their own, so this array
// needs exactly one entry per node, in the same order. Only entries 0 and 1 carry KZ_NODENAME
// values.
const GUID kNodeNames[] = {KZ_NODENAME_RENDER_VOLUME,
                           KZ_NODENAME_RENDER_MUTE,
                           GUID_NULL,
                           GUID_NULL,
                           GUID_NULL,
                           GUID_NULL,
                           GUID_NULL,
                           GUID_NULL};

// From node/pin to node/pin; a node's input pin is 1 and its output pin 0;
// KSFILTER_NODE with a filter pin (stream index).
constexpr ULONG F = KSFILTER_NODE;
// Render enters at filter pin 5 and runs node 0 (volume), node 1 (mute) and node 2 (DAC) to pin 4.
// Capture enters at pin 6 and runs ADC 3, AGC 6, mute 4 and volume 5 to pin 7. MIDI runs from pin
// 1 through node 7 to pin 0, and pin 2 joins pin 3 directly. The indexes refer to kNodes, so
// reordering kNodes means renumbering these.
const KSTOPOLOGY_CONNECTION kConnections[] = {
    // MIDI
    {F, 1, 7, 1},
    {7, 0, F, 0},
    {F, 2, F, 3},
    // render
    {F, 5, 0, 1},
    {0, 0, 1, 1},
    {1, 0, 2, 1},
    {2, 0, F, 4},
    // capture
    {F, 6, 3, 1},
    {3, 0, 6, 1},
    {6, 0, 4, 1},
    {4, 0, 5, 1},
    {5, 0, F, 7},
};

// {id, get, min property, min data, set, support handler, serialized size}
const KSPROPERTY_ITEM kAudioItems[] = {
    {KSPROPERTY_AUDIO_VOLUMELEVEL, TRUE, 40, 4, TRUE, TRUE, 0},
    {KSPROPERTY_AUDIO_MUTE, TRUE, 40, 4, TRUE, FALSE, 0},
    {KSPROPERTY_AUDIO_AGC, TRUE, 40, 4, TRUE, FALSE, 0},
    {KSPROPERTY_AUDIO_LATENCY, TRUE, 24, 16, FALSE, FALSE, 0},
    {KSPROPERTY_AUDIO_CPU_RESOURCES, TRUE, 32, 4, FALSE, FALSE, 0},
};
// Both pin items are get-only.
const KSPROPERTY_ITEM kPinItems[] = {
    {KSPROPERTY_PIN_GLOBALCINSTANCES, TRUE, 32, 8, FALSE, FALSE, 0},
    {KSPROPERTY_PIN_NECESSARYINSTANCES, TRUE, 32, 4, FALSE, FALSE, 0},
};
// The ASIO ids: 0, 2 and 3 also set.
const KSPROPERTY_ITEM kAsioItems[] = {
    {0, TRUE, 24, 4, TRUE, FALSE, 0},   {1, TRUE, 24, 4, FALSE, FALSE, 0},
    {2, TRUE, 24, 4, TRUE, FALSE, 0},   {3, TRUE, 24, 4, TRUE, FALSE, 0},
    {4, TRUE, 24, 4, FALSE, FALSE, 0},  {5, TRUE, 24, 4, FALSE, FALSE, 0},
    {6, TRUE, 24, 4, FALSE, FALSE, 0},  {7, TRUE, 24, 4, FALSE, FALSE, 0},
    {8, TRUE, 24, 4, FALSE, FALSE, 0},  {9, TRUE, 24, 4, FALSE, FALSE, 0},
    {10, TRUE, 24, 4, FALSE, FALSE, 0}, {11, TRUE, 24, 4, FALSE, FALSE, 0},
    {12, TRUE, 24, 4, FALSE, FALSE, 0}, {13, TRUE, 24, 4, FALSE, FALSE, 0},
    {14, TRUE, 24, 4, FALSE, FALSE, 0}, {15, TRUE, 24, 4, FALSE, FALSE, 0},
    {16, TRUE, 24, 4, FALSE, FALSE, 0}, {17, TRUE, 24, 4, FALSE, FALSE, 0},
    {18, TRUE, 24, 4, FALSE, FALSE, 0}, {19, TRUE, 24, 4, FALSE, FALSE, 0},
    {20, TRUE, 24, 4, FALSE, FALSE, 0}, {21, TRUE, 24, 4, FALSE, FALSE, 0},
};
// The kernel-message channel items, shared by the seven channel sets.
const KSPROPERTY_ITEM kChannelItems[] = {
    {KSPROPERTY_KZMSG_OPEN, TRUE, 48, 16, TRUE, FALSE, 0},
    {KSPROPERTY_KZMSG_CLOSE, TRUE, 24, 4, TRUE, FALSE, 0},
    {KSPROPERTY_KZMSG_QUERY, TRUE, 24, 4, TRUE, FALSE, 0},
    {KSPROPERTY_KZMSG_START, TRUE, 24, 4, FALSE, FALSE, 0},
    {KSPROPERTY_KZMSG_STOP, TRUE, 24, 4, FALSE, FALSE, 0},
    {KSPROPERTY_KZMSG_ADD_EVENT, TRUE, 32, 4, FALSE, FALSE, 0},
    {KSPROPERTY_KZMSG_READ, TRUE, 24, 4, FALSE, FALSE, 0},
    {KSPROPERTY_KZMSG_SEND, TRUE, 544, 4, FALSE, FALSE, 0},
    {KSPROPERTY_KZMSG_SERVICE, TRUE, 544, 4, FALSE, FALSE, 0},
    {KSPROPERTY_KZMSG_ADD_EVENT2, TRUE, 32, 4, FALSE, FALSE, 0},
    {KSPROPERTY_KZMSG_TRANSFER, TRUE, 131104, 4, FALSE, FALSE, 0},
};
// Both tunnel items are get-only and require at least KZ_DRVIO_REQUEST_BYTES of property buffer
// and 16 bytes of data.
const KSPROPERTY_ITEM kTunnelItems[] = {
    {KSPROPERTY_KZDRVIO_COMMAND, TRUE, KZ_DRVIO_REQUEST_BYTES, 16, FALSE, FALSE, 0},
    {KSPROPERTY_KZDRVIO_ENGINE_MESSAGE, TRUE, KZ_DRVIO_REQUEST_BYTES, 16, FALSE, FALSE, 0},
};
// As the channel items: the first three ids (open, close, ping) also set.
const KSPROPERTY_ITEM kDriverMessageItems[] = {
    {KSPROPERTY_KZMSG_OPEN_EX, TRUE, 48, 16, TRUE, FALSE, 0},
    {KSPROPERTY_KZMSG_CLOSE_EX, TRUE, 24, 4, TRUE, FALSE, 0},
    {KSPROPERTY_KZMSG_PING, TRUE, 24, 4, TRUE, FALSE, 0},
    {KSPROPERTY_KZMSG_START_EX, TRUE, 24, 4, FALSE, FALSE, 0},
    {KSPROPERTY_KZMSG_STOP_EX, TRUE, 24, 4, FALSE, FALSE, 0},
    {KSPROPERTY_KZMSG_DRIVER_MESSAGE, TRUE, 24, 4, FALSE, FALSE, 0},
    {KSPROPERTY_KZMSG_DRIVER_REQUEST, TRUE, 24, 4, FALSE, FALSE, 0},
};

// Builds one set whose item count is the deduced array length N, so the count cannot drift from
// its table. The set declares no fast I/O items.
template <std::size_t N>
constexpr KSPROPERTY_SET Set(const GUID& id, const KSPROPERTY_ITEM (&items)[N]) {
    // The set keeps the address of id, not a copy, so id must outlive the returned set.
    return KSPROPERTY_SET{&id, static_cast<ULONG>(N), items, 0, nullptr};
}

}  // namespace

// The fields follow KSTOPOLOGY order: categories, nodes, connections, then the node names, which
// reuse the node count, and a reserved 0.
const KSTOPOLOGY kKzFilterTopology = {
    static_cast<ULONG>(std::size(kCategories)),
    kCategories,
    static_cast<ULONG>(std::size(kNodes)),
    kNodes,
    static_cast<ULONG>(std::size(kConnections)),
    kConnections,
    kNodeNames,
    0,
};

// Twelve sets. The seven kernel-message channel sets, from KzPlain to KzOrselMidi, share
// kChannelItems, so editing those items changes all seven.
const KSPROPERTY_SET kKzDevicePropertySets[] = {
    Set(KSPROPSETID_Audio, kAudioItems),      Set(KSPROPSETID_Pin, kPinItems),
    Set(KSPROPSETID_KzAsio, kAsioItems),      Set(KSPROPSETID_KzPlain, kChannelItems),
    Set(KSPROPSETID_KzMidi2, kChannelItems),  Set(KSPROPSETID_KzMidi, kChannelItems),
    Set(KSPROPSETID_KzMeters, kChannelItems), Set(KSPROPSETID_KzSpFactory, kChannelItems),
    Set(KSPROPSETID_KzDebug, kChannelItems),  Set(KSPROPSETID_KzOrselMidi, kChannelItems),
    Set(KSPROPSETID_KzDrvIO, kTunnelItems),   Set(KSPROPSETID_KzDriverMessage, kDriverMessageItems),
};
// The header declares the array without a bound, so other files cannot apply std::size to it and
// read the count from here instead.
const ULONG kKzDevicePropertySetCount = static_cast<ULONG>(std::size(kKzDevicePropertySets));
