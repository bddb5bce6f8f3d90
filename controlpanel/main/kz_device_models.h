// The per-model table of the applet: each model's picture, tab pages,
// default bit depths and sample rates and input codes, and the order in
// which models are preferred when no device is preselected.
#pragma once

#include <cstdint>
#include <span>

#include "platform/win32/win_types.h"

// Page dialog ids.
inline constexpr std::uint32_t KZ_PAGE_DRIVER = 102;
inline constexpr std::uint32_t KZ_PAGE_RECORD = 133;
inline constexpr std::uint32_t KZ_PAGE_QE_RECORD = 132;
inline constexpr std::uint32_t KZ_PAGE_TAWNY_RECORD = 130;
inline constexpr std::uint32_t KZ_PAGE_MONITOR = 131;
inline constexpr std::uint32_t KZ_PAGE_MIDI = 103;
// The pages in the order of the main controller's array.
inline constexpr std::uint32_t KZ_PAGE_ORDER[6] = {KZ_PAGE_DRIVER,    KZ_PAGE_RECORD,
                                                   KZ_PAGE_QE_RECORD, KZ_PAGE_TAWNY_RECORD,
                                                   KZ_PAGE_MONITOR,   KZ_PAGE_MIDI};

inline constexpr std::uint32_t KZ_LIST_END = 0xFFFFFFFF;

struct KzDeviceModelRow {
    std::uint16_t productId;
    const WCHAR* picture;  // a "PNG" resource of the applet
    std::uint32_t pages[4];
    std::uint32_t depths[5];
    std::uint32_t rates[5];
    std::uint32_t inputs[16];
};

std::span<const KzDeviceModelRow> KzDeviceModels();
// The row of a product id, or null.
const KzDeviceModelRow* KzFindDeviceModel(std::uint16_t productId);
bool KzModelHasPage(const KzDeviceModelRow& row, std::uint32_t pageId);
// Most preferred first.
std::span<const std::uint16_t> KzPreferredProductIds();
// The second-generation Catrix units.
bool IsQeFamilyPid(std::uint16_t productId);
