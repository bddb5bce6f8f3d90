// The filter's constant description: its topology (categories, nodes, node
// names, connections) and the device property table it announces.
#pragma once

#include "platform/ks/ks.h"

extern const KSTOPOLOGY kKzFilterTopology;
extern const KSPROPERTY_SET kKzDevicePropertySets[];
extern const ULONG kKzDevicePropertySetCount;

// The node type of the MIDI path and the names of the render volume and mute.
inline constexpr GUID KZ_NODETYPE_MIDI_PATH = {
    0x185FEDF8, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
inline constexpr GUID KZ_NODENAME_RENDER_VOLUME = {
    0x185FEDE5, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
inline constexpr GUID KZ_NODENAME_RENDER_MUTE = {
    0x185FEDE6, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
