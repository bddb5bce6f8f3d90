// Movable global memory, as programs hand blocks of bytes to a stream
// (CreateStreamOnHGlobal) or the clipboard: GlobalAlloc with GMEM_MOVEABLE
// gives a handle (a token of the calling process), GlobalLock the block's
// address while it is locked, GlobalUnlock and GlobalFree undo them. Fixed
// memory (whose handle is its own address) is not offered: a 32-bit program
// could not hold a host address as its handle.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/win_types.h"

inline constexpr DWORD ERROR_DISCARDED = 157;
inline constexpr DWORD ERROR_NOT_LOCKED = 158;

typedef void* HGLOBAL;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// Null with ERROR_INVALID_PARAMETER without GMEM_MOVEABLE (or with unknown
// flags), ERROR_NOT_ENOUGH_MEMORY for a block too large. A block of 0 bytes
// is a handle whose lock answers null, as on Windows.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// A new size (GMEM_ZEROINIT clears what is added); refused (null with
// ERROR_INVALID_HANDLE) for an unknown handle or while the block is locked.
HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags);
// The block's address; the lock count rises. Null for an unknown handle.
LPVOID GlobalLock(HGLOBAL memory);
// TRUE while locks remain; FALSE with ERROR_SUCCESS at the last unlock, with
// ERROR_NOT_LOCKED when it was not locked.
BOOL GlobalUnlock(HGLOBAL memory);
SIZE_T GlobalSize(HGLOBAL memory);
// Null on success; the handle back (ERROR_INVALID_HANDLE) when it names no
// block of the process. A locked block is freed too, as on Windows.
HGLOBAL GlobalFree(HGLOBAL memory);

// One line per block the process has not freed (the process report).
std::vector<std::string> KzWinOpenGlobalMemory(ULONG processId);
