// SetupAPI over the machine's device database (device_database.h): device
// information sets by setup class or by device-interface class, their devices
// and interfaces, interface paths, device registry properties and instance
// ids. A set is a snapshot taken when it is made.
//
// Record sizes follow the calling process's word size, as a program compiled
// for it passes them in cbSize: SP_DEVINFO_DATA and SP_DEVICE_INTERFACE_DATA
// 28 bytes for a 32-bit program and 32 for a 64-bit one, the interface
// detail 5 and 8. Another size answers ERROR_INVALID_USER_BUFFER.
#pragma once

#include "platform/win32/device_database.h"
#include "platform/win32/win_types.h"

inline constexpr DWORD DIGCF_PRESENT = 0x00000002;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x00000004;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;
inline constexpr DWORD SPINT_ACTIVE = 0x00000001;

typedef struct _SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;
    CHAR DevicePath[1];
} SP_DEVICE_INTERFACE_DETAIL_DATA_A, *PSP_DEVICE_INTERFACE_DETAIL_DATA_A;

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_W {
    DWORD cbSize;
    WCHAR DevicePath[1];
} SP_DEVICE_INTERFACE_DETAIL_DATA_W, *PSP_DEVICE_INTERFACE_DETAIL_DATA_W;

// The cbSize values of the records for a 32-bit and a 64-bit program.
inline constexpr DWORD KZ_SP_DEVINFO_DATA_SIZE_32 = 28;
inline constexpr DWORD KZ_SP_DEVINFO_DATA_SIZE_64 = 32;
inline constexpr DWORD KZ_SP_INTERFACE_DETAIL_SIZE_32 = 5;
inline constexpr DWORD KZ_SP_INTERFACE_DETAIL_SIZE_64 = 8;
inline constexpr DWORD KZ_SP_INTERFACE_DETAIL_SIZE_W_32 = 6;
inline constexpr DWORD KZ_SP_INTERFACE_DETAIL_SIZE_W_64 = 8;
static_assert(sizeof(SP_DEVINFO_DATA) >= KZ_SP_DEVINFO_DATA_SIZE_64);
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) >= KZ_SP_DEVINFO_DATA_SIZE_64);

// With DIGCF_DEVICEINTERFACE the set holds the devices that have interfaces of
// the class (enabled ones with DIGCF_PRESENT); otherwise the devices of the
// setup class (every class with DIGCF_ALLCLASSES). An enumerator keeps the
// devices whose instance id is it or begins with it and a '\'.
// INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER without a class.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags);
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
// ERROR_NO_MORE_ITEMS past the last device.
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD memberIndex, PSP_DEVINFO_DATA deviceInfoData);
// The interfaces of the class, of one device or of the whole set.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA deviceInfoData,
                                 const GUID* interfaceClassGuid, DWORD memberIndex,
                                 PSP_DEVICE_INTERFACE_DATA interfaceData);
// Without a detail buffer: FALSE, ERROR_INSUFFICIENT_BUFFER and the size in
// *requiredSize (4 bytes of cbSize, the path and its zero). The W form's
// record is 6 bytes for a 32-bit program, 8 for a 64-bit one.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfoData);
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfoData);
// ERROR_INVALID_DATA for a property the device does not have;
// ERROR_INSUFFICIENT_BUFFER with the size needed for a buffer too small.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA deviceInfoData,
                                       DWORD property, PDWORD propertyRegDataType,
                                       PBYTE propertyBuffer, DWORD propertyBufferSize,
                                       PDWORD requiredSize);
BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO set, PSP_DEVINFO_DATA deviceInfoData, PSTR instanceId,
                                 DWORD instanceIdSize, PDWORD requiredSize);
