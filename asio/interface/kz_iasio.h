// The IASIO interface an ASIO host talks to, with its records, error codes and
// selectors, declared here as the published interface lays them out (Windows'
// "long" is 32 bits wide, so every long of the interface is an int32).
#pragma once

#include <cstdint>

#include "platform/com/com.h"

typedef std::int32_t ASIOError;
typedef std::int32_t ASIOBool;
typedef std::int32_t ASIOSampleType;
typedef double ASIOSampleRate;

inline constexpr ASIOBool ASIOFalse = 0;
inline constexpr ASIOBool ASIOTrue = 1;

// Error codes every method answers.
inline constexpr ASIOError ASE_OK = 0;
// This is a nonzero success code distinct from ASE_OK. The buffer-creation record carries it once
// every channel address has been mapped.
inline constexpr ASIOError ASE_SUCCESS = 0x3F4847A0;
// The lower layer starts a buffer creation at ASE_InvalidMode and switches to ASE_NoMemory when
// the audio driver returns a zero address; outputReady answers ASE_NotPresent.
inline constexpr ASIOError ASE_NotPresent = -1000;
inline constexpr ASIOError ASE_HWMalfunction = -999;
inline constexpr ASIOError ASE_InvalidParameter = -998;
inline constexpr ASIOError ASE_InvalidMode = -997;
inline constexpr ASIOError ASE_NoClock = -995;
inline constexpr ASIOError ASE_NoMemory = -994;

// Sample types of the channel records.
inline constexpr ASIOSampleType ASIOSTInt16LSB = 16;
// WordSizeToSampleType maps bit sizes to these codes, e.g. 24 bits to 17.
inline constexpr ASIOSampleType ASIOSTInt24LSB = 17;
inline constexpr ASIOSampleType ASIOSTInt32LSB = 18;
inline constexpr ASIOSampleType ASIOSTFloat32LSB = 19;

// Selectors of asioMessage (host side) and future (driver side).
inline constexpr std::int32_t kAsioSelectorSupported = 1;
inline constexpr std::int32_t kAsioEngineVersion = 2;
// RequestReset sends this with value 0 on a driver reset, a latency change and device removal.
inline constexpr std::int32_t kAsioResetRequest = 3;
inline constexpr std::int32_t kAsioSupportsTimeInfo = 7;
// These share values with the asioMessage selectors above, e.g. 1 is both kAsioSelectorSupported
// and kAsioEnableTimeCodeRead. A number's meaning therefore depends on whether it arrives through
// asioMessage or future.
inline constexpr std::int32_t kAsioEnableTimeCodeRead = 1;
inline constexpr std::int32_t kAsioDisableTimeCodeRead = 2;
inline constexpr std::int32_t kAsioSetInputMonitor = 3;
inline constexpr std::int32_t kAsioCanInputMonitor = 9;
inline constexpr std::int32_t kAsioCanTimeInfo = 10;
inline constexpr std::int32_t kAsioCanTimeCode = 11;

// Flags of ASIOTimeInfo.
inline constexpr std::uint32_t kSystemTimeValid = 0x1;
// These flags are bits that can be combined. The two change bits are gathered by fetch_or into the
// pending flags and reported by the next switch.
inline constexpr std::uint32_t kSamplePositionValid = 0x2;
inline constexpr std::uint32_t kSampleRateValid = 0x4;
inline constexpr std::uint32_t kSampleRateChanged = 0x10;
inline constexpr std::uint32_t kClockSourceChanged = 0x20;

// A 64-bit count as two 32-bit words.
struct ASIOSamples {
    // The high half comes first, e.g. the count 0x100000002 is hi 1, lo 2.
    std::uint32_t hi;
    std::uint32_t lo;
};
// Time stamps use the same split into two words.
typedef ASIOSamples ASIOTimeStamp;

struct ASIOClockSource {
    std::int32_t index;
    std::int32_t associatedChannel;
    std::int32_t associatedGroup;
    ASIOBool isCurrentSource;
    // This is a fixed 32-byte field, so at most 31 characters fit with a terminator.
    char name[32];
};

struct ASIOChannelInfo {
    std::int32_t channel;
    ASIOBool isInput;
    ASIOBool isActive;
    std::int32_t channelGroup;
    ASIOSampleType type;
    // The same 32-byte limit holds for a composed channel name.
    char name[32];
};

struct ASIOBufferInfo {
    ASIOBool isInput;
    std::int32_t channelNum;
    // Index 0 and 1 are the two halves of the double buffer; the doubleBufferIndex passed to
    // bufferSwitch selects one of them.
    void* buffers[2];
};

struct ASIOTimeInfo {
    double speed;
    ASIOTimeStamp systemTime;
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate;
    // These bits say which of the fields above hold valid values.
    std::uint32_t flags;
    // Keeps the record's size and field offsets as the host expects them.
    char reserved[12];
};

struct ASIOTimeCode {
    double speed;
    ASIOSamples timeCodeSamples;
    std::uint32_t flags;
    char future[64];
};

// The switch link's time field is of this type and is handed to bufferSwitchTimeInfo.
struct ASIOTime {
    std::int32_t reserved[4];
    ASIOTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

// Any of these pointers may be null; the notification code checks asioMessage and
// sampleRateDidChange before calling them.
struct ASIOCallbacks {
    void (*bufferSwitch)(std::int32_t doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate rate);
    std::int32_t (*asioMessage)(std::int32_t selector, std::int32_t value, void* message,
                                double* opt);
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, std::int32_t doubleBufferIndex,
                                      ASIOBool directProcess);
};

// The driver's interface in slot order after IUnknown's three.
struct IASIO : IUnknown {
    // Declaration order is the vtable slot order the host calls by; moving, adding or removing a
    // method shifts every later slot.
    virtual ASIOBool init(void* sysHandle) = 0;
    virtual void getDriverName(char* name) = 0;
    virtual std::int32_t getDriverVersion() = 0;
    virtual void getErrorMessage(char* text) = 0;
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(std::int32_t* inputs, std::int32_t* outputs) = 0;
    virtual ASIOError getLatencies(std::int32_t* input, std::int32_t* output) = 0;
    virtual ASIOError getBufferSize(std::int32_t* minSize, std::int32_t* maxSize,
                                    std::int32_t* preferredSize, std::int32_t* granularity) = 0;
    virtual ASIOError canSampleRate(ASIOSampleRate rate) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate* rate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate rate) = 0;
    virtual ASIOError getClockSources(ASIOClockSource* clocks, std::int32_t* count) = 0;
    virtual ASIOError setClockSource(std::int32_t reference) = 0;
    virtual ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError createBuffers(ASIOBufferInfo* infos, std::int32_t count,
                                    std::int32_t bufferSize, ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future(std::int32_t selector, void* opt) = 0;
    virtual ASIOError outputReady() = 0;

  protected:
    // Deleting through an IASIO pointer is not allowed; lifetime is managed through Release.
    ~IASIO() = default;
};
