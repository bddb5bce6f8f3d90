// Resources of a module: dialog templates, string tables, icons, pictures and
// the version resource, kept as
// tables in the module's own source. A module (a shared library that a
// simulated program loads) exports them as `KzModuleResourceTable`; the
// program's own image registers its table with KzUserRegisterResources. The
// calls find them through the module handle, as Windows finds a module's
// resource section.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/user/user.h"

#define MAKEINTRESOURCEW(id) \
    (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(id))))
#define IS_INTRESOURCE(name) ((reinterpret_cast<ULONG_PTR>(name) >> 16) == 0)

// One control of a dialog template. Positions and sizes are in dialog units.
struct KzDialogItemTemplate {
    LPCWSTR className;  // "Button", "Edit", "ComboBox", TRACKBAR_CLASSW, ...
    LPCWSTR text;
    int id;
    DWORD style;  // WS_CHILD is added
    short x, y, cx, cy;
    DWORD exStyle = 0;
};

struct KzDialogTemplate {
    int id;
    DWORD style;  // WS_CHILD makes a child dialog (a property page)
    short x, y, cx, cy;
    LPCWSTR caption;
    const KzDialogItemTemplate* items;
    std::size_t itemCount;
    DWORD exStyle = 0;
};

struct KzStringResource {
    UINT id;
    LPCWSTR text;
};

// An icon: 32-bit ARGB pixels, row by row.
struct KzIconResource {
    int id;
    int width;
    int height;
    const std::uint32_t* argb;
};

// A resource of bytes named by text, such as a "PNG" picture.
struct KzBinaryResource {
    LPCWSTR name;
    const unsigned char* bytes;
    std::size_t size;
};

// The version resource (type RT_VERSION, id 1): the file and product
// versions and the texts of one string table ("FileVersion", "ProductName",
// ...) under `language` (language and code page, "040904b0").
struct KzVersionStringResource {
    LPCWSTR key;
    LPCWSTR value;
};
struct KzVersionResource {
    WORD fileVersion[4];
    WORD productVersion[4];
    LPCWSTR language;
    const KzVersionStringResource* strings;
    std::size_t stringCount;
};

struct KzModuleResources {
    const KzDialogTemplate* dialogs;
    std::size_t dialogCount;
    const KzStringResource* strings;
    std::size_t stringCount;
    const KzIconResource* icons;
    std::size_t iconCount;
    const KzBinaryResource* pngs = nullptr;  // resources of type "PNG"
    std::size_t pngCount = 0;
    const KzVersionResource* version = nullptr;
};

// What a module exports (extern "C") to offer its resources.
typedef const KzModuleResources* (*KzModuleResourceTableRoutine)();
inline constexpr char KZ_MODULE_RESOURCE_TABLE[] = "KzModuleResourceTable";

// The resources of a module handle of the calling process (the program's
// image is GetModuleHandleW(nullptr)); null forgets them.
void KzUserRegisterResources(HINSTANCE instance, const KzModuleResources* resources);
// The module's table: registered, else exported; null when it has none.
const KzModuleResources* KzUserFindResources(HINSTANCE instance);
const KzDialogTemplate* KzUserFindDialog(HINSTANCE instance, LPCWSTR name);

// A "PNG" resource of the module by name (without regard to case), or null.
const KzBinaryResource* KzUserFindPngResource(HINSTANCE instance, LPCWSTR name);

// A string of the module's table copied into the buffer (cut to fit); with a
// capacity of 0 the buffer receives a pointer to the read-only text. 0 when
// the module has no such string.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int capacity);
