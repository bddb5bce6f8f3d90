// The values in which the nineteen builds of the ASIO driver differ: one
// constant record per build, all of them in one table. Each build's module
// names its record (KzAsioThisBuild), everything else is the same code.
#pragma once

#include <array>
#include <cstdint>

#include "platform/com/com.h"

// The channel names of a build: a mono table and a pair table per direction,
// and whether each form is followed by channel numbers.
struct KzAsioChannelNames {
    const char* const* inputMono;
    const char* const* inputPair;
    const char* const* outputMono;
    const char* const* outputPair;
    bool monoNumbers;
    bool pairNumbers;
};

struct KzAsioBuildValues {
    const char* deliverable;      // the build's name
    const char* moduleName;       // file name of the module, "..._x64.dll"
    const char* model;            // the model it serves
    CLSID clsid;                  // class id, also the interface id of IASIO
    const char* driverName;       // getDriverName, HostPrefs' parent key, message captions
    const char* registryName;     // the ASIO key's name and its "Description"
    const char* descriptions[2];  // device descriptions, the second may be null
    std::uint32_t inputs;
    std::uint32_t outputs;
    const KzAsioChannelNames* names;
    std::uint16_t controlPanelProductId;
};

inline constexpr std::size_t KZ_ASIO_BUILD_COUNT = 19;
extern const std::array<KzAsioBuildValues, KZ_ASIO_BUILD_COUNT> kKzAsioBuilds;

// The record of the build a module was made for (defined by each module).
const KzAsioBuildValues& KzAsioThisBuild();

// The build whose deliverable name is given, or null.
const KzAsioBuildValues* KzAsioFindBuild(const char* deliverable);
