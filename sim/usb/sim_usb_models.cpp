// The model table of the simulated devices.
#include "sim/usb/sim_usb_models.h"

#include <array>
#include <cctype>

#include "shared/kz_device_ids.h"

namespace {

// Short aliases so the rows of the table fit on a line.
constexpr KzUsbSpeed kFull = KzUsbSpeed::Full;
constexpr KzUsbSpeed kHigh = KzUsbSpeed::High;

// Columns: id, name, speed, layout, events, second MIDI pair, MIDI packet,
// parking setting, second setting, out channels, in channels, 39062 Hz,
// 48 kHz only, 32-bit.
constexpr KzSimUsbModel Desktop(std::uint16_t id, std::string_view name, bool events) {
    // Layout 0 at full speed, parked at setting 0 with setting 2 as the second, stereo both ways.
    // Only `events` varies, and it decides whether endpoint 0x87 exists.
    return {id, name, kFull, 0, events, false, 32, 0, 2, 2, 2, false, false, false};
}
// Setting `live` adds the second MIDI pair, drops the MIDI packet from 32 to 16 bytes, and parks
// at setting 1 instead of 5. Every QE model streams 39062.5 Hz.
constexpr KzSimUsbModel QeFamily(std::uint16_t id, std::string_view name, bool live) {
    return {id,
            name,
            kFull,
            1,
            false,
            live,
            live ? 16u : 32u,
            static_cast<std::uint8_t>(live ? 1 : 5),
            static_cast<std::uint8_t>(live ? 1 : 5),
            2,
            2,
            true,
            false,
            false};
}
constexpr KzSimUsbModel Z5Family(std::uint16_t id, std::string_view name, bool orsel,
                                 std::uint32_t inChannels) {
    // High speed, layout 2, 48 kHz only. The `orsel` flag goes to orselPort, and inChannels is 8
    // for every row except the Jalo5's 2.
    return {id, name, kHigh, 2, false, orsel, 32, 1, 1, 2, inChannels, false, true, false};
}
constexpr KzSimUsbModel EightInput(std::uint16_t id, std::string_view name, std::uint8_t park) {
    // High speed, layout 2 with the event flag set, 8 channels each way, 32-bit streams, and
    // setting 4 as the second. The parking setting differs by row: 4 for the Velloq Tawny, 1 for
    // the Tawny.
    return {id, name, kHigh, 2, true, false, 32, park, 4, 8, 8, false, false, true};
}
constexpr KzSimUsbModel W51(std::uint16_t id, std::string_view name) {
    // Layout 1 with 8-byte MIDI packets, 48 kHz only, parked at setting 5.
    return {id, name, kFull, 1, false, false, 8, 5, 5, 2, 2, false, true, false};
}

// The 27 must match the row count. With fewer rows the trailing models would be zero-initialized
// and still be returned by KzSimUsbModels; with more, the code does not compile. The lookups scan
// in order and return the first match, so a repeated id or name resolves to the earlier row.
constexpr std::array<KzSimUsbModel, 27> kModels{{
    Desktop(KZ_PID_BRENLOW, "Brenlow", false),
    QeFamily(KZ_PID_CATRIXQE, "CatrixQe", false),
    QeFamily(KZ_PID_CATRIXQE_PRO, "CatrixQe Pro", false),
    QeFamily(KZ_PID_CATRIXQE_LIVE, "CatrixQe Live", true),
    QeFamily(KZ_PID_BASS_CATRIXQE, "Bass CatrixQe", false),
    QeFamily(KZ_PID_BASS_CATRIXQE_PRO, "Bass CatrixQe Pro", false),
    QeFamily(KZ_PID_BASS_CATRIXQE_LIVE, "Bass CatrixQe Live", true),
    Z5Family(KZ_PID_CATRIX_Z5, "Catrix Z5", false, 8),
    Z5Family(KZ_PID_CATRIX_Z5_LIVE, "Catrix Z5 Live", true, 8),
    Z5Family(KZ_PID_CATRIX_Z5_PRO, "Catrix Z5 Pro", true, 8),
    Z5Family(KZ_PID_CATRIX_JALO5, "Catrix Jalo5", true, 2),
    Desktop(KZ_PID_VELLOQ_ROAN, "Velloq Roan", false),
    Desktop(KZ_PID_VELLOQ_SORREL, "Velloq Sorrel", true),
    Desktop(KZ_PID_VELLOQ_OCHRE, "Velloq Ochre", true),
    Desktop(KZ_PID_VELLOQ_ASHEN, "Velloq Ashen", false),
    Desktop(KZ_PID_VELLOQ_BIRCHEN, "Velloq Birchen", false),
    Desktop(KZ_PID_VELLOQ_WREN, "Velloq Wren", false),
    Desktop(KZ_PID_VELLOQ_VERMIL, "Velloq Vermil", true),
    EightInput(KZ_PID_VELLOQ_TAWNY, "Velloq Tawny", 4),
    Desktop(KZ_PID_ROAN, "Roan", false),
    Desktop(KZ_PID_SORREL, "Sorrel", true),
    Desktop(KZ_PID_OCHRE, "Ochre", true),
    Desktop(KZ_PID_WREN, "Wren", false),
    EightInput(KZ_PID_TAWNY, "Tawny", 1),
    W51(KZ_PID_W51_1, "W51_1"),
    W51(KZ_PID_W51_2, "W51_2"),
    // The plain interface: every default (39062.5 Hz, parked at setting 0).
    {KZ_PID_QUARROW, "Quarrow", kFull, 0, false, false, 32, 0, 2, 2, 2, true, false, false},
}};

// Compares case-insensitively and treats '_' as a space. The lengths must match, so "catrix_z5"
// matches "Catrix Z5" but "CatrixZ5" does not. The cast to unsigned char keeps std::tolower
// defined for bytes above 0x7F.
bool SameName(std::string_view a, std::string_view b) {
    auto norm = [](char c) {
        return c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (norm(a[i]) != norm(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The span views a static constexpr array, so it and the pointers the lookups return stay valid
// for the whole run.
std::span<const KzSimUsbModel> KzSimUsbModels() {
    return kModels;
}

// Linear scan. An unknown id gives nullptr.
const KzSimUsbModel* KzSimFindModel(std::uint16_t productId) {
    for (const auto& model : kModels) {
        if (model.productId == productId) {
            return &model;
        }
    }
    return nullptr;
}

const KzSimUsbModel* KzSimFindModelByName(std::string_view name) {
    for (const auto& model : kModels) {
        if (SameName(model.name, name)) {
            return &model;
        }
    }
    return nullptr;
}
