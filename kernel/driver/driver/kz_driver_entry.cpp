#include "shared/kz_driver_entries.h"

#include "kernel/driver/driver/kz_driver.h"
#include "kernel/driver/driver/kz_exit_list.h"
#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/driver/kz_streaming_globals.h"

NTSTATUS KzDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    // A loaded image starts with its globals at their initial values; the same
    // process may load the driver again, so set them up for every load.
    KzDriver::ResetLoadState();
    g_KzParameters = KzParameters{};
    KzStatisticsZero();
    g_KzStreaming = KzStreamingGlobals{};
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (KzRunLoadTimeConstructors()) {
        status = DriverBase::KitDriverEntry(
            driverObject, registryPath, [](PDRIVER_OBJECT) -> DriverBase* { return new KzDriver; });
    }
    if (!NT_SUCCESS(status)) {
        // No unload follows a failed entry: release what the constructors registered.
        KzExitListRunAndFree();
    }
    return status;
}
