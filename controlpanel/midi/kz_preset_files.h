// Preset files of MIDI mappings: one file per preset in the shared documents
// folder ("...\Kezmar\Orbly\MIDI Presets\"), named by the preset's name as
// typed (no extension added or removed).
//
// A preset name comes from the user or from a folder listing and becomes a
// path, so it must be a bare file name: no separators, no drive, not "." or
// "..", no device name (CON, COM1...), nothing the file system would change
// (trailing periods or spaces), at most KZ_PRESET_NAME_MAX_CHARS characters.
// A name that breaks any of these is refused, never cut or cleaned.
#pragma once

#include <string>
#include <string_view>

#include "controlpanel/midi/kz_preset_format.h"
#include "platform/win32/win_types.h"

// The room of the preset box's text (256 characters with the terminator).
inline constexpr std::size_t KZ_PRESET_NAME_MAX_CHARS = 255;

bool IsValidPresetName(std::u16string_view name);

// Makes sure that the preset folder is known and exists; true when it does.
bool GetPresetFolder();
// The folder with its trailing separator (empty before GetPresetFolder
// succeeded).
std::u16string PresetFolder();

// Calls back with the bare name of every plain file of the preset folder
// (not folders, hidden or system files) whose name is a valid preset name,
// in the order the file system lists them, until the callback answers false.
using KzPresetNameCallback = bool (*)(const WCHAR* name, void* context);
void EnumPresetFiles(KzPresetNameCallback callback, void* context);

// Reads the preset and hands its records to the callback (ReadPresetStream).
// False for a name that is not valid, a missing file or a malformed one.
bool ReadPresetFile(const WCHAR* name, KzPresetRecordSink take, void* context);
// Creates (or truncates) the preset and writes the records the callback
// gives. False for a name that is not valid or a failed write (a file left
// behind keeps what was written before the failure).
bool WritePresetFile(const WCHAR* name, KzPresetRecordSource next, void* context);
bool DeletePresetFile(const WCHAR* name);
