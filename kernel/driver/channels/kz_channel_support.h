// What the kernel-message channels and the client hub share: the writers of their command block's
// reply, and the watch on process exits by which a program's connections close when it ends
// (its mappings and event references must not outlive it). The client events are referenced
// through kz_user_event.h.
#pragma once

#include <cstdint>

#include "platform/io/mdl.h"
#include "platform/io/process.h"

namespace KzReply {
// The reply's u32 value at 0 (a buffer size, the probe pattern).
void WriteU32(std::uint8_t* reply, std::uint32_t value);
// The reply's status word at 32.
void WriteStatus(std::uint8_t* reply, std::int32_t status);
// A user address in the caller's layout: its low 32 bits at 36 for a 32-bit caller, all 64 at
// 40 for a 64-bit one.
void WriteUserAddress(std::uint8_t* reply, const void* address, bool is32);
}  // namespace KzReply

// Maps the buffer an MDL describes (non-paged pool) into the calling process, in user mode; a
// mapping that cannot be made answers null instead of raising.
PVOID KzMapIntoCaller(PMDL mdl);
// Undoes that mapping in `owner`, the process that made it (attached to it when the caller is
// another process or a system thread): only then may the pages be freed.
void KzUnmapFromOwner(PVOID userAddress, PMDL mdl, PEPROCESS owner);

// Called for every exiting process, in that process, with the watch's lock held (a handler must
// not start or stop a watch itself).
using KzProcessExitHandler = void (*)(void* owner, PEPROCESS process);
// Starts calling `handler` with `owner` when a process exits; false when the watch is full.
bool KzWatchProcessExits(void* owner, KzProcessExitHandler handler);
// Stops it; on return no call for `owner` runs or will run.
void KzUnwatchProcessExits(void* owner);
