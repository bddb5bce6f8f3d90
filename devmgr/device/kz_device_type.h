// KzDeviceType: the 32-bit code family << 16 | model that names a model, with
// the product-id table (product id to type code) and the model-name table
// (type code to name). Eight names are stored scrambled and unscrambled in
// place on their first lookup.
#pragma once

#include <cstdint>

using KzDeviceType = std::uint32_t;

inline constexpr KzDeviceType KZ_DEVTYPE_UNKNOWN = 0xFFFFFFFFu;
inline constexpr KzDeviceType KZ_DEVTYPE_UNASSIGNED = 0xFFFFFFF0u;

inline constexpr std::uint32_t KZ_DEVFAMILY_CATRIX = 0x00;
inline constexpr std::uint32_t KZ_DEVFAMILY_BASS_CATRIX = 0x02;
inline constexpr std::uint32_t KZ_DEVFAMILY_CATRIXQE = 0x03;
inline constexpr std::uint32_t KZ_DEVFAMILY_ECHO_YARL = 0x04;
inline constexpr std::uint32_t KZ_DEVFAMILY_FILTER_YARL = 0x05;
inline constexpr std::uint32_t KZ_DEVFAMILY_MOD_YARL = 0x06;
inline constexpr std::uint32_t KZ_DEVFAMILY_ORSEL = 0x07;
inline constexpr std::uint32_t KZ_DEVFAMILY_BRENLOW = 0x08;
inline constexpr std::uint32_t KZ_DEVFAMILY_CATRIX_RY = 0x0C;
inline constexpr std::uint32_t KZ_DEVFAMILY_0E = 0x0E;
inline constexpr std::uint32_t KZ_DEVFAMILY_TOLLE = 0x11;
inline constexpr std::uint32_t KZ_DEVFAMILY_RESSA = 0x12;
inline constexpr std::uint32_t KZ_DEVFAMILY_LUMORA = 0x13;
inline constexpr std::uint32_t KZ_DEVFAMILY_14 = 0x14;
inline constexpr std::uint32_t KZ_DEVFAMILY_15 = 0x15;
inline constexpr std::uint32_t KZ_DEVFAMILY_QUARROW = 0x70;

// The type of the modelling-guitar port descriptions (and of the Quarrow
// interface's description).
inline constexpr KzDeviceType KZ_DEVTYPE_ORSEL_PORT = 0x70000;

// The family as the library tests it.
constexpr std::uint32_t KzDeviceFamily(KzDeviceType type) {
    return (type >> 16) & 0x7F;
}

// The model's type code; KZ_DEVTYPE_UNASSIGNED for the unassigned product id;
// KZ_DEVTYPE_UNKNOWN for any other id.
KzDeviceType DeviceTypeFromPID(std::uint16_t productId);
// The same, except that the Quarrow interface gives KZ_DEVTYPE_ORSEL_PORT:
// the type of a new description.
KzDeviceType DescriptionTypeFromPID(std::uint16_t productId);
// The model's name; "Unknown Kezmar Device" for a code without a row. Never null.
const char* DeviceTypeName(KzDeviceType type);
// The code whose name equals the text exactly (case-sensitive); the names of
// 0x200 and 0x300 are not looked up. KZ_DEVTYPE_UNKNOWN when none matches.
KzDeviceType DeviceTypeFromName(const char* name);
// Unscrambles a stored name in place when it is scrambled (its first byte has
// the top bit set; the last stored byte is the key and becomes the
// terminator) and answers it. `storedLength` counts the key byte. Concurrent
// callers on one name are serialised, so a name is unscrambled exactly once.
char* UnscrambleTypeName(char* storedName, std::uint32_t storedLength);
