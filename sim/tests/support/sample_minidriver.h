// A tiny stream-class minidriver for the machine's own tests: it registers
// through the class kit, records the device SRBs it receives and completes
// each with the status its options give.
#pragma once

#include <vector>

#include "platform/io/device_object.h"
#include "platform/streamclass/stream_class.h"

struct SampleMinidriverOptions {
    NTSTATUS initializeStatus = STATUS_SUCCESS;
    ULONG streamDescriptorSize = 0;  // set at INITIALIZE_DEVICE when not 0
    bool chainUnload = true;         // call the stream class's unload
    bool leakAtUnload = false;       // leave one pool block behind
    bool completeTwice = false;      // complete INITIALIZE_DEVICE twice (a fault)
};

struct SampleMinidriverLog {
    std::vector<SRB_COMMAND> commands;
    bool extensionWasZero = false;         // at INITIALIZE_DEVICE
    bool configPointsAtExtension = false;  // ConfigInfo->HwDeviceExtension
    PDEVICE_OBJECT physicalDevice = nullptr;
    ULONG accessRanges = 0;
    ULONG streamsReported = 0;  // read back from the stream descriptor
    bool unloaded = false;
};

inline constexpr ULONG kSampleExtensionSize = 256;

extern SampleMinidriverOptions g_sampleOptions;
extern SampleMinidriverLog g_sampleLog;

NTSTATUS SampleMinidriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
