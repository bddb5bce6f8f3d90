// The library's outside face: eleven plain C functions, exported by name, that
// the maker's desktop applications call. Each keeps the library's last
// internal result and answers the small public code made of it, unless its
// comment says otherwise.
#pragma once

#include <cstdint>

#include "applib/app/kz_taliq_library.h"
#include "platform/kernel/nt_types.h"

// TaliqCommandInterface's commands.
inline constexpr int TALIQ_CMD_ASSET_NAME = 1;
inline constexpr int TALIQ_CMD_MODEL_NAME = 3;
inline constexpr int TALIQ_CMD_BUILD_DATE = 4;
inline constexpr int TALIQ_CMD_COMPONENT_VERSION = 5;

// Internal results of the exports.
inline constexpr std::uint32_t TALIQ_S_ALREADY_STARTED = 0x8002;
inline constexpr std::uint32_t TALIQ_S_STILL_REFERENCED = 0x8003;
inline constexpr std::uint32_t KZ_E_NOT_INITIALISED = 0x80008000;
inline constexpr std::uint32_t KZ_E_NOT_AVAILABLE_TO_HOST = 0x80008008;
inline constexpr std::uint32_t TALIQ_LIBRARY_VERSION = 0x05140000;
inline constexpr std::uint32_t TALIQ_PART_VERSION = 0x01800000;  // "1.80"

extern "C" {
int TaliqInit(int reserved1, int reserved2, int reserved3, TaliqClientCallback first,
              TaliqClientCallback second, int user);
int TaliqExit();
int TaliqGetVersionA(int* packed, char* text, int length);
int TaliqGetVersionW(int* packed, WCHAR* text, int length);
// These two answer the last internal result itself, not a public code.
int TaliqGetLastErrorA(int* code, char* text, int length);
int TaliqGetLastErrorW(int* code, WCHAR* text, int length);
int TaliqVersionToString(std::uint32_t packed, char* text, int length, int style);
int TaliqLaunchTrellup(int reserved, const char* arguments);
// A count, not a result code.
int TaliqGetNumHardwareDevices();
int TaliqGetHardwareDeviceInfo(int index, TaliqHardwareDeviceInfo* record);
int TaliqCommandInterface(int command, int reserved1, int index, int id, int reserved2, void* out,
                          char* text);
}

// The result tables between internal and public codes.
int TaliqResultToPublic(std::uint32_t internal);
std::uint32_t TaliqResultFromPublic(int code, std::uint32_t lastResult);
// The model name with the prefix of the style: "Kezmar " for 0 and 1 (none
// for the Brenlow and the Quarrow interface), "ASIO " for 2, none otherwise.
KzStringEx TaliqDeviceDisplayName(std::uint16_t productId, int style);
// Starts the updater named by the registry; false when it could not start.
bool TaliqStartUpdater(std::uint32_t delay, const char* arguments, std::uint32_t applicationId);
