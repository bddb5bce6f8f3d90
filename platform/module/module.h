// Modules: shared libraries that a simulated program loads by path, as a
// Windows program loads a DLL. A module is a real shared library built with
// kz_shared_module (cmake/KzSharedModule.cmake); the loader maps a private
// copy of its file for each simulated process that loads it, so the module's
// process-wide data (plain statics) belongs to the module in that process, as
// a DLL's data belongs to each process on Windows. The module's DllMain runs
// in the loading process: DLL_PROCESS_ATTACH when a process first loads it,
// DLL_PROCESS_DETACH when its last FreeLibrary unloads it (reserved null) or
// when the process exits with it still loaded (reserved not null). Module
// handles are tokens of the process (below 4 GiB in a 32-bit process), never
// host pointers; a module of one word size does not load into a process of
// the other (ERROR_BAD_EXE_FORMAT).
//
// A module's path is the simulated path that the program gives; the loader
// finds the host file behind it through the file resolver (the machine's file
// system once it provides one). Without one, a host path names the host file
// itself. GetModuleFileName answers the path as given.
//
// A few system libraries are provided by the stand-in itself
// (system_modules.h): they load by name when the machine has their file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/win32/win_types.h"

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;

inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
inline constexpr DWORD ERROR_DLL_INIT_FAILED = 1114;

// What GetProcAddress answers: an entry point of the module, called through a
// cast to its own type. (Windows declares it as returning INT_PTR; void() is
// the function type that GCC lets a program cast to any other.)
typedef void (*FARPROC)();
// A module's entry point, looked up by its name.
typedef BOOL (*KzDllMainRoutine)(HINSTANCE instance, DWORD reason, LPVOID reserved);

// Loads the module into the calling process (or counts one more load of it):
// null with ERROR_MOD_NOT_FOUND when no file is found, ERROR_BAD_EXE_FORMAT
// for a file that is no module or one of the other word size, and
// ERROR_DLL_INIT_FAILED when DllMain answers FALSE to the attach (it is then
// detached and unloaded again).
HMODULE LoadLibraryW(LPCWSTR fileName);
HMODULE LoadLibraryA(LPCSTR fileName);
// Undoes one load; the last one detaches and unloads the module. FALSE with
// ERROR_MOD_NOT_FOUND for a handle that names no module of the process.
BOOL FreeLibrary(HMODULE module);
// An exported function of the module by name (entry points by ordinal are not
// offered): null with ERROR_PROC_NOT_FOUND when the module exports none.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// Null: the program's own image (0x00400000 in a 32-bit process, 0x140000000
// in a 64-bit one). A name with a path is compared with the modules' paths, a
// bare name with their file names (".dll" added to a name without
// extension), without case.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
HMODULE GetModuleHandleA(LPCSTR moduleName);
// The path of a module (of the program's image for null). A buffer too small
// receives what fits with a zero: the answer is then `size` with
// ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

// The file resolver: the host file behind a module's simulated path, or an
// empty text when there is none. The machine's file system installs one;
// without it a path that begins with '/' is taken as the host file itself.
using KzModuleFileResolver = std::function<std::string(std::u16string_view path)>;
void KzModuleSetFileResolver(KzModuleFileResolver resolver);
