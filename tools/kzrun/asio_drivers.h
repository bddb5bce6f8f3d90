// The package's ASIO drivers on the runner's machine: installed as the
// package's installer does (each module copied under the ASIO folder and
// registered through its own DllRegisterServer, as regsvr32 runs it), and
// found as an ASIO host finds them, under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "sim/machine.h"

// Where the installed modules lie on the machine's file system.
inline constexpr char KZ_ASIO_INSTALL_FOLDER[] = "C:\\Program Files\\Kezmar\\ASIO\\";

// One driver the ASIO key lists.
struct KzAsioDriverEntry {
    std::string keyName;      // the key under SOFTWARE\ASIO (the host's name for the driver)
    std::string description;  // its "Description" value
    std::string clsidText;    // its "CLSID" value, as written
    CLSID clsid{};
    std::string modulePath;  // the class key's InprocServer32 path ("" when missing)
};

// Installs the ASIO modules of `hostFolder` (the build's driver folder) on the machine: the
// module files become visible under KZ_ASIO_INSTALL_FOLDER for as long as the object lives,
// and each is registered from a 64-bit installer program. Errors name the module and the
// registration's answer.
class KzAsioInstallation {
  public:
    KzAsioInstallation(KzMachine& machine, const std::string& hostFolder);
    ~KzAsioInstallation();
    KzAsioInstallation(const KzAsioInstallation&) = delete;
    KzAsioInstallation& operator=(const KzAsioInstallation&) = delete;

    std::size_t Registered() const { return registered_; }
    const std::vector<std::string>& Errors() const { return errors_; }

  private:
    std::size_t registered_ = 0;
    std::vector<std::string> errors_;
};

// The drivers the ASIO key lists, in the key's order, as the calling program reads them.
std::vector<KzAsioDriverEntry> KzListAsioDrivers();
// The listed driver for a model ("ASIO " and the model's name, without regard to case), or
// null.
const KzAsioDriverEntry* KzFindAsioDriver(const std::vector<KzAsioDriverEntry>& drivers,
                                          const std::string& modelName);
// "ASIO Brenlow: {clsid}, C:\...\KzBwAsio_x64.dll" lines for the device listing.
std::vector<std::string> KzDescribeAsioDrivers(const std::vector<KzAsioDriverEntry>& drivers);
