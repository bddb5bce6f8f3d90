// What the device manager reads of a device: its registry properties, the
// vendor and product ids in a hardware id or instance id, the instance id of
// an interface path the old way, and the driver version from the driver's
// class key and file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devmgr/device/kz_version.h"
#include "platform/win32/setupapi.h"

// A device registry property: the bytes the call answered (retried with the
// size it asked for when 1024 bytes were too few), or nothing.
std::optional<std::vector<char>> GetDeviceProperty(HDEVINFO set, SP_DEVINFO_DATA* data,
                                                   DWORD property);
// The first text of a property's bytes, up to its terminator or the end of
// the bytes, whichever comes first.
std::string PropertyText(const std::vector<char>& bytes);

// Vendor and product id from the hex numbers after "VID_" and "PID_" in the
// '&'- and '#'-separated tokens that start four characters after "USB" (or
// "usb"), each modulo 65536. True when both are non-zero. `third` stays 0.
bool ParseHardwareId(std::string_view text, std::uint16_t* vendorId, std::uint16_t* productId,
                     std::uint32_t* third);

// The "DeviceInstance" value of the interface's DeviceClasses key; empty when
// it cannot be read.
std::string GetLegacyDeviceInstance(std::string_view path);

// "VID_%04X&PID_%04X" of an interface path (old-Windows unique names).
std::string LegacyUniqueName(std::string_view path);

// The driver version of the device, KZ_VERSION_NONE when none can be read.
KzVersion GetDriverVersion(HDEVINFO set, SP_DEVINFO_DATA* data, bool oldWindowsMode);

// The packed value of a file version a.b.c.d: major a, minor digits b / 10
// and b % 10, build c, and the letter a..z for d = 1..26 (none otherwise).
KzVersion DriverVersionFromNumbers(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                   std::uint32_t d);
