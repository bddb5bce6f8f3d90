// The application-side library's outside face as an application sees it:
// the records it fills and hands to the client callbacks, and the types of
// its eleven exports, which an application looks up by name in the loaded
// library. All records are little-endian 32-bit words.
#pragma once

#include <cstdint>

// What a client callback receives: six 32-bit words. The text word is the
// address of a terminated 8-bit text that stays readable for the duration
// of the call (the library is a 32-bit one: the address is below 4 GiB), or
// 0. Progress records (kind 1) carry a percentage or event values; device
// records (kind 2) carry 1 for a device connected or 0 for one gone, and its
// USB product id.
struct TaliqClientRecord {
    std::int32_t kind;
    std::int32_t value1;
    std::int32_t value2;
    std::int32_t reserved;
    std::uint32_t text;
    std::int32_t value4;
};
static_assert(sizeof(TaliqClientRecord) == 24);

inline constexpr std::int32_t TALIQ_RECORD_PROGRESS = 1;
inline constexpr std::int32_t TALIQ_RECORD_DEVICE = 2;

using TaliqClientCallback = void (*)(const TaliqClientRecord* record, int user);

// One device of the list: 280 bytes; texts are cut to 63 bytes and always
// terminated.
struct TaliqHardwareDeviceInfo {
    std::uint32_t productId;
    std::uint32_t typeCode;  // KzDeviceType, -1 unknown
    std::uint32_t serialNumber;
    std::uint32_t hasController;
    std::uint32_t driverVersion;    // packed version
    std::uint32_t firmwareVersion;  // packed version, 0 when not reported
    char modelName[64];
    char displayName[64];       // style 1
    char shortDisplayName[64];  // style 0
    char asioName[64];          // style 2
};
static_assert(sizeof(TaliqHardwareDeviceInfo) == 280);

// The exports' types (the C calling convention). The W forms take UTF-16.
using TaliqInitFn = int (*)(int, int, int, TaliqClientCallback, TaliqClientCallback, int);
using TaliqExitFn = int (*)();
using TaliqGetVersionAFn = int (*)(int* packed, char* text, int length);
using TaliqGetVersionWFn = int (*)(int* packed, char16_t* text, int length);
using TaliqGetLastErrorAFn = int (*)(int* code, char* text, int length);
using TaliqGetLastErrorWFn = int (*)(int* code, char16_t* text, int length);
using TaliqVersionToStringFn = int (*)(std::uint32_t packed, char* text, int length, int style);
using TaliqLaunchTrellupFn = int (*)(int reserved, const char* arguments);
using TaliqGetNumHardwareDevicesFn = int (*)();
using TaliqGetHardwareDeviceInfoFn = int (*)(int index, TaliqHardwareDeviceInfo* record);
using TaliqCommandInterfaceFn = int (*)(int command, int reserved1, int index, int id,
                                        int reserved2, void* out, char* text);

// The library's file name.
inline constexpr char TALIQ_MODULE_NAME[] = "KzTaliq.dll";
