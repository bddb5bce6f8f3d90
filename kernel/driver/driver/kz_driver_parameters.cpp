// Reading and writing the `Parameters` values.
#include "kernel/driver/driver/kz_driver.h"
#include "kernel/driver/driver/kz_parameters.h"

KzParameters g_KzParameters;

void KzDriver::LoadParameters(const RegistryKey& parameters) {
    for (const KzParameterEntry& entry : kKzParameterTable) {
        ULONG value = g_KzParameters.*entry.field;
        parameters.QueryDword(entry.name, &value);  // on failure the value stays
        if (entry.field == &KzParameters::ppu) {
            value = KzClampPpu(value);
        }
        g_KzParameters.*entry.field = value;
    }
}

void KzDriver::SaveParameters() {
    if (savedRegistryPath_.Buffer == nullptr) {
        return;
    }
    RegistryKey serviceKey;
    if (!NT_SUCCESS(serviceKey.Open(&savedRegistryPath_, KEY_READ))) {
        return;
    }
    // Opened for writing (a key opened for reading only refuses every write),
    // never created: without the key nothing is written.
    RegistryKey parameters;
    if (!NT_SUCCESS(parameters.Open(u"Parameters", KEY_READ | KEY_WRITE, &serviceKey))) {
        return;
    }
    for (const KzParameterEntry& entry : kKzParameterTable) {
        if (!entry.writtenBack) {
            continue;
        }
        const ULONG value = g_KzParameters.*entry.field;
        if (entry.field == &KzParameters::ppu && (value < KZ_PPU_MIN || value > KZ_PPU_MAX)) {
            continue;
        }
        parameters.WriteDword(entry.name, value);  // a failed write is dropped
    }
}

void KzDriver::SaveLoadedParameters() {
    if (KzDriver* driver = Instance()) {
        driver->SaveParameters();
    }
}
