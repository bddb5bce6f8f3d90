// What the device's OUT stream carried, decoded a whole frame at a time into
// a job's output (a partial frame waits for the rest): the play jobs keep the
// device's output with it, whichever road the audio took.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/usb/sim_usb_device.h"
#include "tools/kzrun/job_steps.h"

class KzDeviceSink {
  public:
    KzDeviceSink(KzSimUsbDevice* device, KzJobOutput* output) : device_(device), output_(output) {}
    void Start(const KzSimStreamFormat& format);
    void Collect();
    // Lets `ms` of machine time pass, collecting as it goes.
    void LetTimePass(std::uint32_t ms);

  private:
    KzSimUsbDevice* device_;
    KzJobOutput* output_;
    KzSimStreamFormat format_;
    std::uint32_t frameBytes_ = 0;
    std::vector<std::uint8_t> pending_;
    std::vector<float> samples_;
};
