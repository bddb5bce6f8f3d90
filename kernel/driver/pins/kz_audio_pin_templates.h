// The constant stream information of the four audio pins and the data
// ranges and property sets it points to.
#pragma once

#include "platform/ks/ks.h"
#include "platform/streamclass/stream_class.h"

// The PCM range (its maximum rate, 96000 here, is overwritten with the
// model's maximum by each pin's Init) and the analog range of the bridges.
extern const KSDATARANGE_AUDIO kKzPcmRange;
extern const KSDATARANGE kKzAnalogRange;

extern const HW_STREAM_INFORMATION kKzCaptureTemplate;
extern const HW_STREAM_INFORMATION kKzRenderTemplate;
extern const HW_STREAM_INFORMATION kKzBridgeInTemplate;
extern const HW_STREAM_INFORMATION kKzBridgeOutTemplate;

// Names and categories of the pins.
inline constexpr GUID KZ_PIN_NAME_CAPTURE = {
    0x185FEDFA, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
inline constexpr GUID KZ_PIN_NAME_BRIDGE_OUT = {
    0x185FEDF7, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
inline constexpr GUID KZ_PIN_CATEGORY_BRIDGE_IN = {
    0xDFF21FE2, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
