// The type and name tables, the capability record and the packed version.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "devmgr/device/kz_device_capabilities.h"
#include "devmgr/device/kz_device_type.h"
#include "devmgr/device/kz_scrambled_name.h"
#include "devmgr/device/kz_version.h"
#include "devmgr/manager/kz_device_properties.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_unassigned_product.h"

namespace {

struct ModelRow {
    std::uint16_t productId;
    KzDeviceType type;
    const char* name;
};

// Every product id of the shared table, with its type code and model name.
const ModelRow kModels[] = {
    {KZ_PID_BRENLOW, 0x80001, "Brenlow"},
    {KZ_PID_CATRIXQE, 0x30002, "CatrixQe"},
    {KZ_PID_CATRIXQE_PRO, 0x30005, "CatrixQe Pro"},
    {KZ_PID_CATRIXQE_LIVE, 0x3000A, "CatrixQe Live"},
    {KZ_PID_BASS_CATRIXQE, 0x30006, "Bass CatrixQe"},
    {KZ_PID_BASS_CATRIXQE_PRO, 0x30007, "Bass CatrixQe Pro"},
    {KZ_PID_BASS_CATRIXQE_LIVE, 0x3000B, "Bass CatrixQe Live"},
    {KZ_PID_CATRIX_Z5, 0xC0000, "Catrix Z5"},
    {KZ_PID_CATRIX_Z5_LIVE, 0xC0001, "Catrix Z5 Live"},
    {KZ_PID_CATRIX_Z5_PRO, 0xC0002, "Catrix Z5 Pro"},
    {KZ_PID_CATRIX_JALO5, 0x140002, "Catrix Jalo5"},
    {KZ_PID_VELLOQ_ROAN, 0x80002, "Velloq Roan"},
    {KZ_PID_VELLOQ_SORREL, 0x80003, "Velloq Sorrel"},
    {KZ_PID_VELLOQ_OCHRE, 0x80004, "Velloq Ochre"},
    {KZ_PID_VELLOQ_ASHEN, 0x80006, "Velloq Ashen"},
    {KZ_PID_VELLOQ_BIRCHEN, 0x80005, "Velloq Birchen"},
    {KZ_PID_VELLOQ_WREN, 0x80008, "Velloq Wren"},
    {KZ_PID_VELLOQ_VERMIL, 0x80007, "Velloq Vermil"},
    {KZ_PID_VELLOQ_TAWNY, 0x80009, "Velloq Tawny"},
    {KZ_PID_ROAN, 0x8000A, "Roan"},
    {KZ_PID_SORREL, 0x8000B, "Sorrel"},
    {KZ_PID_OCHRE, 0x8000C, "Ochre"},
    {KZ_PID_WREN, 0x8000D, "Wren"},
    {KZ_PID_TAWNY, 0x8000E, "Tawny"},
    {KZ_PID_W51_1, 0x140000, "W51_1"},
    {KZ_PID_W51_2, 0x140001, "W51_2"},
    {KZ_PID_QUARROW, 0x700001, "Orsel USB Interface"},
};

TEST(DeviceTypeTables, EveryModelHasItsTypeNameAndIsSupported) {
    // The row count must equal the shared product list's, so every product added there needs a row
    // here.
    ASSERT_EQ(std::size(kModels), kKzProducts.size());
    for (const ModelRow& row : kModels) {
        SCOPED_TRACE(row.name);
        // Each row is checked both ways: id to type, type to name, and name back to type.
        EXPECT_EQ(DeviceTypeFromPID(row.productId), row.type);
        EXPECT_STREQ(DeviceTypeName(row.type), row.name);
        EXPECT_EQ(DeviceTypeFromName(row.name), row.type);
        KzDeviceCapabilities capabilities;
        // Setting a listed product id both records the id and marks the capabilities supported.
        capabilities.SetProductId(row.productId);
        EXPECT_EQ(capabilities.productId, row.productId);
        EXPECT_EQ(capabilities.supported, 1);
    }
    // The Quarrow interface's description is of the guitar-port type.
    EXPECT_EQ(DescriptionTypeFromPID(KZ_PID_QUARROW), 0x70000u);
    // Here the description type equals the device type, unlike the Quarrow row, whose description
    // type differs from its device type 0x700001.
    EXPECT_EQ(DescriptionTypeFromPID(KZ_PID_BRENLOW), 0x80001u);
}

TEST(DeviceTypeTables, UnknownAndUnassignedIdsAndNames) {
    // The unassigned id maps to its own code, not to the unknown one, though neither counts as
    // supported.
    EXPECT_EQ(DeviceTypeFromPID(KZ_PID_UNASSIGNED), KZ_DEVTYPE_UNASSIGNED);
    EXPECT_EQ(DeviceTypeFromPID(0x1234), KZ_DEVTYPE_UNKNOWN);
    for (std::uint16_t id : {KZ_PID_UNASSIGNED, std::uint16_t{0x1234}}) {
        KzDeviceCapabilities capabilities;
        capabilities.SetProductId(id);
        EXPECT_EQ(capabilities.supported, 0) << id;
    }
    // A type code with no table entry gets the generic unknown name.
    EXPECT_STREQ(DeviceTypeName(0x70003), "Unknown Kezmar Device");
    EXPECT_STREQ(DeviceTypeName(KZ_DEVTYPE_UNKNOWN), "Unknown Kezmar Device");
    // This type has a name but no name-to-type entry, so the lookup below fails.
    EXPECT_STREQ(DeviceTypeName(0x200), "Quillan II");
    EXPECT_EQ(DeviceTypeFromName("Quillan II"), KZ_DEVTYPE_UNKNOWN);  // not looked up by name
    EXPECT_EQ(DeviceTypeFromName("Catrix 2.0"), KZ_DEVTYPE_UNKNOWN);
    EXPECT_EQ(DeviceTypeFromName("brenlow"), KZ_DEVTYPE_UNKNOWN);  // case counts
    // Name lookup also resolves types that have no row in kModels.
    EXPECT_EQ(DeviceTypeFromName("Ressa Valve mkII Jalo"), 0x120008u);
}

TEST(DeviceTypeTables, AScrambledNameIsUnscrambledInPlaceOnce) {
    auto stored = KzScrambleName("Zandel Pro", 0xB3);
    // The scrambled form is marked by the high bit of its first byte, which is how plain text such
    // as "Plain" below is told apart and passed through untouched.
    EXPECT_NE((static_cast<unsigned char>(stored[0]) & 0x80), 0);
    EXPECT_NE(std::string(stored.data(), stored.size() - 1), "Zandel Pro");
    // The buffer's size includes the terminator, as the size-1 comparison above shows; the call
    // rewrites the buffer in place and returns its own address.
    const char* name = UnscrambleTypeName(stored.data(), stored.size());
    EXPECT_EQ(name, stored.data());
    EXPECT_STREQ(name, "Zandel Pro");
    // Once unscrambled, the first byte's high bit is clear, so a second call finds plain text and
    // changes nothing.
    EXPECT_STREQ(UnscrambleTypeName(stored.data(), stored.size()), "Zandel Pro");
    char plain[] = "Plain";
    EXPECT_STREQ(UnscrambleTypeName(plain, sizeof plain), "Plain");
    // For each of these type codes, the name comes back non-empty, printable and resolvable by
    // name, so the table's stored form is decoded before use.
    for (KzDeviceType scrambled : {0x70005u, 0xE0002u, 0x150000u, 0x150001u, 0x150002u}) {
        const std::string text = DeviceTypeName(scrambled);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(DeviceTypeFromName(text.c_str()), scrambled) << text;
        for (char c : text) {
            // Printable ASCII is 32 through 126.
            EXPECT_TRUE(c >= 32 && c < 127) << text;
        }
    }
}

struct PartsCase {
    std::uint8_t major, minor, sub, build;
    char letter;
    std::uint32_t packed;
};

// Fields are major<<24, minor<<20, sub<<16, build<<8 and a lowercase letter in the low byte:
// 2,0,8,9,'a' gives 0x02080961, and 'B' is stored as 'b', 0x62.
TEST(KzVersionTest, PartsPackIntoTheirFieldsAndDigitsAbove15Spill) {
    const PartsCase cases[] = {
        {2, 0, 8, 9, 'a', 0x02080961},
        {1, 2, 3, 4, 'B', 0x01230462},
        {1, 2, 3, 4, '1', 0x01230400},  // not a letter: no letter
        {4, 5, 0, 0, 0, 0x04500000},
        {1, 8, 0, 0, 'B', 0x01800062},
        // Digits above 15 are not masked: their high bits are ORed into the field above.
        {1, 16, 17, 0, 'z', 0x0111007A},  // minor 16 sets major bit 0 (already set); sub 17
        {2, 16, 0, 0, 0, 0x03000000},     // minor 16 alone: major 2 becomes 3
        {0, 0, 0x10, 0, 0, 0x00100000},   // sub 16 reads as minor 1
        {0, 0xFF, 0xFF, 0, 0, 0x0FFF0000},
        {255, 9, 9, 255, '{', 0xFF99FF00},
    };
    for (const PartsCase& c : cases) {
        KzVersion v;
        v.SetFromParts(c.major, c.minor, c.sub, c.build, c.letter);
        EXPECT_EQ(v.Value(), c.packed) << std::hex << c.packed;
    }
    // A version with a letter compares above the same digits with none.
    EXPECT_TRUE(KzVersion(0x02080900).IsLessThan(KzVersion(0x02080961)));
    // KZ_VERSION_NONE is expected to compare above a version with major 0x7F.
    EXPECT_TRUE(KzVersion(KZ_VERSION_NONE).IsGreaterThan(KzVersion(0x7F000000)));
    KzVersion copy;
    copy.CopyFrom(KzVersion(0x04050000));
    EXPECT_EQ(copy, KzVersion(0x04050000));
}

struct FileNumbersCase {
    std::uint32_t a, b, c, d;
    std::uint32_t packed;
};

// The second number splits into tens and units for the minor and sub digits, so 12 becomes 1 and 2
// and 8 becomes 0 and 8; the third number is the build byte; the fourth, from 1 to 26, becomes 'a'
// to 'z' (96 plus the number).
TEST(KzVersionTest, DriverFileNumbersBecomeTheDigitsBuildAndLetter) {
    const FileNumbersCase cases[] = {
        {2, 8, 9, 1, 0x02080961},      // 2.8.9.1: letter 'a'
        {2, 8, 9, 0, 0x02080900},      // no letter
        {4, 1, 1, 8, 0x04010168},      // the installed driver: 'h'
        {4, 50, 0, 26, 0x0450007A},    // minor 50: digits 5 and 0; 'z'
        {3, 12, 300, 27, 0x03122C00},  // build 300 keeps its low byte; 27 is past 'z'
        {1, 0, 0, 257, 0x01000000},    // 257 + 96 would wrap onto 'a'
        {1, 999, 0, 0, 0x07390000},    // tens 99 (0x63) spills into the major field; units 9
    };
    for (const FileNumbersCase& c : cases) {
        // On a failure the message shows the four numbers in dotted form.
        EXPECT_EQ(DriverVersionFromNumbers(c.a, c.b, c.c, c.d).Value(), c.packed)
            << c.a << "." << c.b << "." << c.c << "." << c.d;
    }
}

}  // namespace
