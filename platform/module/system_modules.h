// Libraries of the system that the stand-in provides itself (the theme
// library): a program loads one by name as any module, and it is there only
// when the machine has its file in the system folder (the file store of
// installed files), so a test decides whether the simulated machine offers
// it. Its exports are routines of the stand-in, found by name; it has no
// DllMain and no statics of its own per process.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/module/module.h"

struct KzSystemModuleExport {
    const char* name;
    FARPROC routine;
};

struct KzSystemModule {
    const char16_t* fileName;  // "uxtheme.dll"
    const KzSystemModuleExport* exports;
    std::size_t exportCount;
};

// Adds a library to the ones the stand-in provides (once, at start-up).
void KzModuleRegisterSystemModule(const KzSystemModule* module);

// Internal to the loader: the provided library that a load path names (its
// bare file name, or its path in the system folder) when the machine has its
// file, else null.
const KzSystemModule* KzModuleFindSystemModule(std::u16string_view path);
// The export of a provided library by name, or null.
FARPROC KzModuleSystemExport(const KzSystemModule& module, const char* name);
