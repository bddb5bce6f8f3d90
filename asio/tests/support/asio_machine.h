// The ASIO driver's world in a test: a simulated machine with the audio
// driver loaded and its package installed, a USB bus, and one host program
// (32- or 64-bit) that the test thread runs as. The driver modules are found
// under simulated paths ("C:\Program Files\Kezmar\ASIO\..." for 64-bit builds,
// "C:\Program Files (x86)\Kezmar\ASIO\..." for 32-bit ones) as the machine's
// file system does, without regard to case. At the end every device leaves
// and the program's and the driver's reports must be clean.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "asio/builds/kz_asio_build_values.h"
#include "platform/io/process.h"
#include "sim/machine.h"
#include "sim/usb/sim_usb_bus.h"
#include "sim/usb/sim_usb_device.h"
#include "sim/usb/sim_usb_plug.h"

class AsioMachine {
  public:
    explicit AsioMachine(unsigned wordSize);
    ~AsioMachine();

    // Plugs a device of the model in and starts it.
    KzSimUsbDevice* Plug(std::uint16_t productId);
    // Surprise removal, then removal, of a plugged device.
    void Unplug(KzSimUsbDevice* device);

    // A second program of the machine (the test thread enters it with a KzProcessScope).
    KzProcess* NewProcess(const std::u16string& name, unsigned wordSize);

    // The simulated path of a build's module for the program's word size.
    static std::string ModulePath(const KzAsioBuildValues& build, unsigned wordSize);
    // Loads the build's module and calls one of its registration exports, as
    // regsvr32 does; answers what the export answered.
    static long CallRegistration(const KzAsioBuildValues& build, unsigned wordSize,
                                 const char* exportName);

    KzMachine& Machine() { return *machine_; }
    KzProcess& Process() { return *process_; }
    unsigned WordSize() const { return wordSize_; }

  private:
    unsigned wordSize_;
    std::unique_ptr<KzMachine> machine_;
    std::unique_ptr<KzSimUsbBus> bus_;
    KzProcess* process_ = nullptr;
    std::unique_ptr<KzProcessScope> scope_;
    std::vector<KzSimUsbPlugged> plugged_;
};
