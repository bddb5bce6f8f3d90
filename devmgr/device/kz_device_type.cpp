// The product-id table, the model-name table and their lookups.
#include "devmgr/device/kz_device_type.h"

#include <cstring>
#include <mutex>

#include "devmgr/device/kz_scrambled_name.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_unassigned_product.h"

namespace {

// One row of the product-id table: a product id and the type code DeviceTypeFromPID answers for
// it.
struct ProductRow {
    std::uint16_t productId;
    KzDeviceType type;
};

// Searched in order, first match wins. Many codes with a name in g_names, 0x100 for one, have no
// row here, so DeviceTypeFromPID never returns them.
constexpr ProductRow kProducts[] = {
    {KZ_PID_BRENLOW, 0x80001},        {KZ_PID_VELLOQ_ROAN, 0x80002},
    {KZ_PID_VELLOQ_SORREL, 0x80003},  {KZ_PID_VELLOQ_OCHRE, 0x80004},
    {KZ_PID_VELLOQ_BIRCHEN, 0x80005}, {KZ_PID_VELLOQ_ASHEN, 0x80006},
    {KZ_PID_VELLOQ_VERMIL, 0x80007},  {KZ_PID_VELLOQ_WREN, 0x80008},
    {KZ_PID_VELLOQ_TAWNY, 0x80009},   {KZ_PID_ROAN, 0x8000A},
    {KZ_PID_SORREL, 0x8000B},         {KZ_PID_OCHRE, 0x8000C},
    {KZ_PID_WREN, 0x8000D},           {KZ_PID_TAWNY, 0x8000E},
    {KZ_PID_CATRIXQE, 0x30002},       {KZ_PID_CATRIXQE_PRO, 0x30005},
    {KZ_PID_BASS_CATRIXQE, 0x30006},  {KZ_PID_BASS_CATRIXQE_PRO, 0x30007},
    {KZ_PID_CATRIXQE_LIVE, 0x3000A},  {KZ_PID_BASS_CATRIXQE_LIVE, 0x3000B},
    {KZ_PID_CATRIX_Z5, 0xC0000},      {KZ_PID_CATRIX_Z5_LIVE, 0xC0001},
    {KZ_PID_CATRIX_Z5_PRO, 0xC0002},  {KZ_PID_QUARROW, 0x700001},
    {KZ_PID_W51_1, 0x140000},         {KZ_PID_W51_2, 0x140001},
    {KZ_PID_CATRIX_JALO5, 0x140002},
};

// A row of the model-name table. The name lives in writable storage because
// a scrambled one is unscrambled in place; storedLength is the scrambled
// form's length with its key byte (0 for a name stored plain).
struct NameRow {
    KzDeviceType type;
    std::uint32_t storedLength;
    char name[32];
};

// N counts the terminator, which is copied too, so a name holds at most 31 characters;
// storedLength 0 makes RowName return the text untouched.
template <std::size_t N>
constexpr NameRow Plain(KzDeviceType type, const char (&text)[N]) {
    static_assert(N <= 32);
    NameRow row{type, 0, {}};
    for (std::size_t i = 0; i < N; ++i) {
        row.name[i] = text[i];
    }
    return row;
}

// The bytes are scrambled at compile time and storedLength N counts the key byte that takes the
// terminator's place. Example: "W51_1" gives N 6, five scrambled characters at indexes 0 to 4 and
// the key at index 5.
template <std::size_t N>
constexpr NameRow Scrambled(KzDeviceType type, const char (&text)[N], unsigned char key) {
    static_assert(N <= 32);
    const auto stored = KzScrambleName(text, key);
    NameRow row{type, static_cast<std::uint32_t>(N), {}};
    for (std::size_t i = 0; i < N; ++i) {
        row.name[i] = stored[i];
    }
    return row;
}

// Not const, because a scrambled row is rewritten in place on its first lookup. Both name lookups
// scan it in order and take the first matching row.
NameRow g_names[] = {
    Plain(0x0, "Ulvaro"),
    Plain(0x100, "Catrix"),
    Plain(0x200, "Quillan II"),
    Plain(0x300, "Catrix 2.0"),
    Plain(0x400, "Catrix Pro"),
    Plain(0x500, "Floor Catrix Plus"),
    Plain(0x600, "Pocket Catrix"),
    Plain(0x20000, "Bass Catrix"),
    Plain(0x20001, "Bass Catrix Pro"),
    Plain(0x30000, "Pardo"),
    Plain(0x30001, "Unavo"),
    Plain(0x30002, "CatrixQe"),
    Plain(0x30003, "Quillan III"),
    Plain(0x30004, "Vantle"),
    Plain(0x30005, "CatrixQe Pro"),
    Plain(0x30006, "Bass CatrixQe"),
    Plain(0x30007, "Bass CatrixQe Pro"),
    Plain(0x30008, "Pardo Combo"),
    Plain(0x30009, "Pardo Head"),
    Plain(0x3000A, "CatrixQe Live"),
    Plain(0x3000B, "Bass CatrixQe Live"),
    Plain(0x40000, "Echo Yarl"),
    Plain(0x50000, "Filter Yarl"),
    Plain(0x60000, "Mod Yarl"),
    Plain(0x70000, "Orsel 500/700"),
    Plain(0x70001, "Orsel Acoustic"),
    Plain(0x70002, "Orsel Bass"),
    Plain(0x70004, "Orsel 300/600"),
    Scrambled(0x70005, "Orsel Studio", 0xA7),
    Plain(0x70006, "Orsel Bass 705"),
    Plain(0x80001, "Brenlow"),
    Plain(0x80002, "Velloq Roan"),
    Plain(0x80003, "Velloq Sorrel"),
    Plain(0x80004, "Velloq Ochre"),
    Plain(0x80005, "Velloq Birchen"),
    Plain(0x80006, "Velloq Ashen"),
    Plain(0x80007, "Velloq Vermil"),
    Plain(0x80008, "Velloq Wren"),
    Plain(0x80009, "Velloq Tawny"),
    Plain(0x8000A, "Roan"),
    Plain(0x8000B, "Sorrel"),
    Plain(0x8000C, "Ochre"),
    Plain(0x8000D, "Wren"),
    Plain(0x8000E, "Tawny"),
    Plain(0xC0000, "Catrix Z5"),
    Plain(0xC0001, "Catrix Z5 Live"),
    Plain(0xC0002, "Catrix Z5 Pro"),
    Plain(0xE0000, "Oskren"),
    Plain(0xE0001, "Zandel"),
    Scrambled(0xE0002, "Zandel Pro", 0xB3),
    Plain(0x110000, "Tolle 2 MkII"),
    Plain(0x110001, "Tolle Express MkII"),
    Plain(0x110002, "Tolle Shortboard MkII"),
    Plain(0x120000, "Ressa IV 15"),
    Plain(0x120001, "Ressa IV 30"),
    Plain(0x120002, "Ressa IV"),
    Plain(0x120003, "Ressa IV 120"),
    Plain(0x120004, "Ressa IV 150"),
    Plain(0x120005, "Ressa IV Jalo150"),
    Plain(0x120006, "Ressa Valve mkII"),
    Plain(0x120007, "Ressa Valve mkII 212"),
    Plain(0x120008, "Ressa Valve mkII Jalo"),
    Plain(0x130001, "Lumora 2"),
    Scrambled(0x140000, "W51_1", 0xC5),
    Scrambled(0x140001, "W51_2", 0xD9),
    Scrambled(0x140002, "Catrix Jalo5", 0x9E),
    Scrambled(0x150000, "W52_1", 0xE1),
    Scrambled(0x150001, "W52_2", 0xF3),
    Scrambled(0x150002, "W52_3", 0x8B),
    Plain(0x700001, "Orsel USB Interface"),
};
// Compilation fails unless the table holds exactly 70 rows.
static_assert(sizeof g_names / sizeof g_names[0] == 70);

// A static array, so the pointer returned for a code without a row stays valid for callers.
constexpr char kUnknownName[] = "Unknown Kezmar Device";

// Serialises in-place unscrambling so two lookups of one row cannot both flip its bytes.
std::mutex g_unscrambleLock;

// Plain rows are returned without taking the lock; a scrambled row goes through
// UnscrambleTypeName, which after its first call finds the name restored and returns it as is.
const char* RowName(NameRow& row) {
    return row.storedLength == 0 ? row.name : UnscrambleTypeName(row.name, row.storedLength);
}

}  // namespace

KzDeviceType DeviceTypeFromPID(std::uint16_t productId) {
    // Checked before the table, so the unassigned id gets its own code although it has no row.
    if (productId == KZ_PID_UNASSIGNED) {
        return KZ_DEVTYPE_UNASSIGNED;
    }
    for (const ProductRow& row : kProducts) {
        if (row.productId == productId) {
            return row.type;
        }
    }
    return KZ_DEVTYPE_UNKNOWN;
}

// Only the Quarrow id differs: its row gives 0x700001, but a new description gets
// KZ_DEVTYPE_ORSEL_PORT, 0x70000.
KzDeviceType DescriptionTypeFromPID(std::uint16_t productId) {
    return productId == KZ_PID_QUARROW ? KZ_DEVTYPE_ORSEL_PORT : DeviceTypeFromPID(productId);
}

// Example: 0x30005 gives "CatrixQe Pro"; KZ_DEVTYPE_UNKNOWN has no row and gives kUnknownName. The
// pointer is into static storage and must not be freed.
const char* DeviceTypeName(KzDeviceType type) {
    for (NameRow& row : g_names) {
        if (row.type == type) {
            return RowName(row);
        }
    }
    return kUnknownName;
}

KzDeviceType DeviceTypeFromName(const char* name) {
    if (name == nullptr) {
        return KZ_DEVTYPE_UNKNOWN;
    }
    for (NameRow& row : g_names) {
        // Each scrambled row the scan reaches is unscrambled before the compare, so a search for a
        // name near the end, or for no name, unscrambles rows it then rejects.
        if (row.type != 0x200 && row.type != 0x300 && std::strcmp(RowName(row), name) == 0) {
            return row.type;
        }
    }
    return KZ_DEVTYPE_UNKNOWN;
}

char* UnscrambleTypeName(char* storedName, std::uint32_t storedLength) {
    // Zero length marks a plain name; it and null return without taking the lock.
    if (storedName == nullptr || storedLength == 0) {
        return storedName;
    }
    std::lock_guard<std::mutex> hold(g_unscrambleLock);
    auto* bytes = reinterpret_cast<unsigned char*>(storedName);
    // A scrambled first byte keeps the key's top bit, since an ASCII character has none. Testing
    // under the lock lets a caller that waited see the restored byte and skip a second pass, which
    // would garble the name.
    if ((bytes[0] & 0x80) == 0) {
        return storedName;  // plain, or unscrambled by an earlier lookup
    }
    // Example: storedLength 6 gives last 5; the key is read from index 5, which is then zeroed to
    // end the text.
    const std::uint32_t last = storedLength - 1;
    const unsigned char key = bytes[last];
    bytes[last] = 0;
    // The key is removed first because the chaining below needs the restored even characters.
    for (std::uint32_t i = 0; i < last; ++i) {
        bytes[i] ^= key;
    }
    // Each odd byte was XORed with the character before it, top bit set; that even character is
    // already restored and this loop never changes it.
    for (std::uint32_t i = 1; i < last; i += 2) {
        bytes[i] ^= static_cast<unsigned char>(bytes[i - 1] | 0x80);
    }
    return storedName;
}
