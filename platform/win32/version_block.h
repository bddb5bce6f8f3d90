// Version resources in the layout Windows keeps them (VS_VERSIONINFO): a tree
// of blocks, each {u16 length, u16 value length, u16 type, key text, padding,
// value, padding, children}. The root carries VS_FIXEDFILEINFO; its
// "StringFileInfo" child holds one string table per language ("040904b0")
// with the texts (FileVersion, ProductName, ...), its "VarFileInfo" child the
// "Translation" list. GetFileVersionInfo hands out such a block and
// VerQueryValue walks it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/file_store.h"

struct KzVersionText {
    std::u16string key;
    std::u16string value;
};

// A block with the fixed information and, when `texts` is not empty, one
// string table under `language` (8 hexadecimal digits: language, code page).
std::vector<std::uint8_t> KzWinBuildVersionBlock(const VS_FIXEDFILEINFO& fixed,
                                                 std::u16string_view language,
                                                 const std::vector<KzVersionText>& texts);

// The fixed information of version a.b.c.d (file and product alike).
VS_FIXEDFILEINFO KzWinFixedVersion(WORD a, WORD b, WORD c, WORD d);

// Walks a block for a sub-block path ("\", "\StringFileInfo\040904b0\FileVersion",
// "\VarFileInfo\Translation"; keys compare without case). Answers the value
// and its length: bytes for binary values, characters with the terminating
// zero for texts. Lengths inside the block are checked against the root's.
bool KzWinQueryVersionBlock(const void* block, std::u16string_view subBlock, void** value,
                            UINT* length);

// Internal to the stand-in: the version block of the resource table of a
// module of the calling process that the name finds (GetModuleHandleW's
// rules), or nothing (platform/user/version_resources.cpp).
std::optional<std::vector<std::uint8_t>> KzWinLoadedModuleVersionBlock(std::u16string_view name);
