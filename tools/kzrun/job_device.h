// What the jobs work on: the started device as the application sees it (the
// driver's functional device object) and as the test bench sees it (the
// simulated USB device whose input is fed and whose output is kept).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/io/device_object.h"
#include "sim/usb/sim_usb_device.h"
#include "tools/kzrun/meter_view.h"

struct KzJobDevice {
    PDEVICE_OBJECT fdo = nullptr;
    KzSimUsbDevice* device = nullptr;
    std::uint16_t productId = 0;
    std::uint32_t selectedInput = 0;  // the driver's SelectedInput value
    bool progress = false;            // draw a progress line for long jobs
    // The device's meters while a job runs; a live meter line carries the progress too.
    KzMeterView::Mode meters = KzMeterView::Mode::Off;
    std::FILE* meterStream = stderr;  // where the meter lines go
    // Set: the meters come through a control program's meter service (--via services).
    KzMeterEntryReader meterReader = {};
    // The jobs' spectrum, which only the plot draws (off without --plot).
    bool spectrum = true;
};

// Simulated time a job waits for one data request before it gives up.
inline constexpr std::uint32_t KZ_JOB_REQUEST_TIMEOUT_MS = 5000;
// Data requests a job keeps in flight, and the length of each.
inline constexpr std::uint32_t KZ_JOB_REQUESTS_IN_FLIGHT = 8;
inline constexpr std::uint32_t KZ_JOB_REQUEST_MS = 10;

// "44100 Hz 16-bit, 2 in / 2 out" for the device's current stream format.
std::string KzDescribeDeviceFormat(const KzSimStreamFormat& format);
// "0x00000000" with the status's name when it has one.
std::string KzDescribeStatus(long status);
// "39062.5" for the 39062 setting, else the rate.
std::string KzDescribeRate(double rate);
