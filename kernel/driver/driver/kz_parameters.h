// The driver's values under the `Parameters` sub-key of its service key: read
// once per load, written back at uninitialise and by the commands that change
// them. Each value is a driver-wide 32-bit global holding its load default until
// the registry says otherwise.
#pragma once

#include <array>
#include <cstdint>

struct KzParameters {
    std::uint32_t ppu = 2;     // packets per USB frame unit, 1..6
    std::uint32_t semode = 0;  // 1: completions finish in a work item
    std::uint32_t att = 0;     // 0xDEADBEEF suppresses the start-up control 0x03
    std::uint32_t ASIOWordSize = 16;
    std::uint32_t ASIOPerfBufferSize = 512;
    std::uint32_t DefaultWordSize = 16;
    std::uint32_t DefaultSampleRate = 44100;
    std::uint32_t EngineFormatLock = 0;  // 0/1
    std::uint32_t SelectedInput = 9;
    std::uint32_t HWMeterSelectL = 14;
    std::uint32_t HWMeterSelectR = 15;
};

extern KzParameters g_KzParameters;

// The value of `att` that keeps the start-up control request from going out.
inline constexpr std::uint32_t KZ_ATT_SUPPRESS_STARTUP = 0xDEADBEEF;

inline constexpr std::uint32_t KZ_PPU_MIN = 1;
inline constexpr std::uint32_t KZ_PPU_MAX = 6;

// `ppu` as the driver uses it: 0 becomes 1, more than 6 becomes 6.
constexpr std::uint32_t KzClampPpu(std::uint32_t ppu) {
    return ppu < KZ_PPU_MIN ? KZ_PPU_MIN : (ppu > KZ_PPU_MAX ? KZ_PPU_MAX : ppu);
}

// One registry value: its name, where it lives and whether SaveParameters writes it.
struct KzParameterEntry {
    const char16_t* name;
    std::uint32_t KzParameters::*field;
    bool writtenBack;
};

// The values in registry order: LoadParameters reads them in this order and
// SaveParameters writes the ones marked written back in this order.
inline constexpr std::array<KzParameterEntry, 11> kKzParameterTable{{
    {u"ppu", &KzParameters::ppu, true},
    {u"semode", &KzParameters::semode, true},
    {u"att", &KzParameters::att, false},
    {u"ASIOWordSize", &KzParameters::ASIOWordSize, true},
    {u"ASIOPerfBufferSize", &KzParameters::ASIOPerfBufferSize, true},
    {u"DefaultWordSize", &KzParameters::DefaultWordSize, true},
    {u"DefaultSampleRate", &KzParameters::DefaultSampleRate, true},
    {u"EngineFormatLock", &KzParameters::EngineFormatLock, true},
    {u"SelectedInput", &KzParameters::SelectedInput, true},
    {u"HWMeterSelectL", &KzParameters::HWMeterSelectL, true},
    {u"HWMeterSelectR", &KzParameters::HWMeterSelectR, true},
}};
