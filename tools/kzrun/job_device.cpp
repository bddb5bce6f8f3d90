/*
 * Text for the run's messages: a rate, the device's stream format and a status code, each printed
 * into a fixed buffer and returned as a string.
 */
#include "tools/kzrun/job_device.h"

#include <cstdio>

#include "platform/ntstatus.h"

std::string KzDescribeRate(double rate) {
    char text[32];
    // The 39062 setting streams at 39062.5 Hz. %g keeps six significant digits, so this prints
    // 39062.5, and 44100 prints 44100.
    std::snprintf(text, sizeof text, "%g", rate == 39062 ? 39062.5 : rate);
    return text;
}

std::string KzDescribeDeviceFormat(const KzSimStreamFormat& format) {
    char text[96];
    // For example, 48000 Hz, 32 bits, 2 in and 2 out gives "48000 Hz 32-bit float, 2 in / 2 out";
    // 32 bits is always described as float.
    std::snprintf(text, sizeof text, "%s Hz %u-bit%s, %u in / %u out",
                  KzDescribeRate(format.rate).c_str(), format.bits,
                  format.bits == 32 ? " float" : "", format.inChannels, format.outChannels);
    return text;
}

std::string KzDescribeStatus(long status) {
    const char* name = "";
    switch (static_cast<NTSTATUS>(status)) {
        case STATUS_SUCCESS:
            name = " STATUS_SUCCESS";
            break;
        case STATUS_UNSUCCESSFUL:
            name = " STATUS_UNSUCCESSFUL";
            break;
        case STATUS_NOT_IMPLEMENTED:
            name = " STATUS_NOT_IMPLEMENTED";
            break;
        case STATUS_INVALID_PARAMETER:
            name = " STATUS_INVALID_PARAMETER";
            break;
        case STATUS_NO_SUCH_DEVICE:
            name = " STATUS_NO_SUCH_DEVICE";
            break;
        case STATUS_IO_DEVICE_ERROR:
            name = " STATUS_IO_DEVICE_ERROR";
            break;
        case STATUS_INSUFFICIENT_RESOURCES:
            name = " STATUS_INSUFFICIENT_RESOURCES";
            break;
        case STATUS_NOT_SUPPORTED:
            name = " STATUS_NOT_SUPPORTED";
            break;
        case STATUS_NOT_FOUND:
            name = " STATUS_NOT_FOUND";
            break;
        case STATUS_INVALID_DEVICE_STATE:
            name = " STATUS_INVALID_DEVICE_STATE";
            break;
        case STATUS_CANCELLED:
            name = " STATUS_CANCELLED";
            break;
        default:
            break;
    }
    char text[64];
    // Each name starts with a space, so a known status reads "0x00000000 STATUS_SUCCESS" and an
    // unknown one shows only its eight hex digits.
    std::snprintf(text, sizeof text, "0x%08X%s", static_cast<unsigned>(status), name);
    return text;
}
