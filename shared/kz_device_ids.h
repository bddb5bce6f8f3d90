// USB ids of the supported devices: the maker's vendor id and one product id per
// model. This is the one table of them; the driver, the simulated devices, the
// runner and the user-mode libraries all take their ids and model names from here.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

inline constexpr std::uint16_t KZ_USB_VENDOR_ID = 0x2E1A;

// Product ids, one contiguous range grouped by family.
inline constexpr std::uint16_t KZ_PID_BRENLOW = 0x4001;
inline constexpr std::uint16_t KZ_PID_CATRIXQE = 0x4002;
inline constexpr std::uint16_t KZ_PID_CATRIXQE_PRO = 0x4003;
inline constexpr std::uint16_t KZ_PID_CATRIXQE_LIVE = 0x4004;
inline constexpr std::uint16_t KZ_PID_BASS_CATRIXQE = 0x4005;
inline constexpr std::uint16_t KZ_PID_BASS_CATRIXQE_PRO = 0x4006;
inline constexpr std::uint16_t KZ_PID_BASS_CATRIXQE_LIVE = 0x4007;
inline constexpr std::uint16_t KZ_PID_CATRIX_Z5 = 0x4008;
inline constexpr std::uint16_t KZ_PID_CATRIX_Z5_LIVE = 0x4009;
inline constexpr std::uint16_t KZ_PID_CATRIX_Z5_PRO = 0x400A;
inline constexpr std::uint16_t KZ_PID_CATRIX_JALO5 = 0x400B;
inline constexpr std::uint16_t KZ_PID_VELLOQ_ROAN = 0x400C;
inline constexpr std::uint16_t KZ_PID_VELLOQ_SORREL = 0x400D;
inline constexpr std::uint16_t KZ_PID_VELLOQ_OCHRE = 0x400E;
inline constexpr std::uint16_t KZ_PID_VELLOQ_ASHEN = 0x400F;
inline constexpr std::uint16_t KZ_PID_VELLOQ_BIRCHEN = 0x4010;
inline constexpr std::uint16_t KZ_PID_VELLOQ_WREN = 0x4011;
inline constexpr std::uint16_t KZ_PID_VELLOQ_VERMIL = 0x4012;
inline constexpr std::uint16_t KZ_PID_VELLOQ_TAWNY = 0x4013;
inline constexpr std::uint16_t KZ_PID_ROAN = 0x4014;
inline constexpr std::uint16_t KZ_PID_SORREL = 0x4015;
inline constexpr std::uint16_t KZ_PID_OCHRE = 0x4016;
inline constexpr std::uint16_t KZ_PID_WREN = 0x4017;
inline constexpr std::uint16_t KZ_PID_TAWNY = 0x4018;
inline constexpr std::uint16_t KZ_PID_W51_1 = 0x4019;
inline constexpr std::uint16_t KZ_PID_W51_2 = 0x401A;
inline constexpr std::uint16_t KZ_PID_QUARROW = 0x401B;

struct KzProductInfo {
    std::uint16_t productId;
    std::string_view name;
};

// Every supported model, in product-id order.
inline constexpr std::array<KzProductInfo, 27> kKzProducts{{
    {KZ_PID_BRENLOW, "Brenlow"},
    {KZ_PID_CATRIXQE, "CatrixQe"},
    {KZ_PID_CATRIXQE_PRO, "CatrixQe Pro"},
    {KZ_PID_CATRIXQE_LIVE, "CatrixQe Live"},
    {KZ_PID_BASS_CATRIXQE, "Bass CatrixQe"},
    {KZ_PID_BASS_CATRIXQE_PRO, "Bass CatrixQe Pro"},
    {KZ_PID_BASS_CATRIXQE_LIVE, "Bass CatrixQe Live"},
    {KZ_PID_CATRIX_Z5, "Catrix Z5"},
    {KZ_PID_CATRIX_Z5_LIVE, "Catrix Z5 Live"},
    {KZ_PID_CATRIX_Z5_PRO, "Catrix Z5 Pro"},
    {KZ_PID_CATRIX_JALO5, "Catrix Jalo5"},
    {KZ_PID_VELLOQ_ROAN, "Velloq Roan"},
    {KZ_PID_VELLOQ_SORREL, "Velloq Sorrel"},
    {KZ_PID_VELLOQ_OCHRE, "Velloq Ochre"},
    {KZ_PID_VELLOQ_ASHEN, "Velloq Ashen"},
    {KZ_PID_VELLOQ_BIRCHEN, "Velloq Birchen"},
    {KZ_PID_VELLOQ_WREN, "Velloq Wren"},
    {KZ_PID_VELLOQ_VERMIL, "Velloq Vermil"},
    {KZ_PID_VELLOQ_TAWNY, "Velloq Tawny"},
    {KZ_PID_ROAN, "Roan"},
    {KZ_PID_SORREL, "Sorrel"},
    {KZ_PID_OCHRE, "Ochre"},
    {KZ_PID_WREN, "Wren"},
    {KZ_PID_TAWNY, "Tawny"},
    {KZ_PID_W51_1, "W51_1"},
    {KZ_PID_W51_2, "W51_2"},
    {KZ_PID_QUARROW, "Quarrow"},
}};

// The model name of a product id, or an empty view for an id the table does not know.
constexpr std::string_view KzProductName(std::uint16_t productId) {
    for (const KzProductInfo& product : kKzProducts) {
        if (product.productId == productId) {
            return product.name;
        }
    }
    return {};
}

constexpr bool KzIsKnownProduct(std::uint16_t productId) {
    return !KzProductName(productId).empty();
}
