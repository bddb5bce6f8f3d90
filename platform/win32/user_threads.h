// Internal to the Win32 stand-in: thread ids, the host threads that run user
// threads, and the bookkeeping a thread's end triggers.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/nt_types.h"
#include "platform/kernel/scheduler.h"

// A new thread id (multiples of 4, as Windows hands them out).
DWORD KzWinNewThreadId();
// Gives the calling host thread the id of the user thread it runs.
void KzWinBindThreadId(DWORD id);

// Starts the thread that runs a user thread's body, as a participant in the
// machine's time (`name` shows in a deadlock report): a fiber under virtual
// time. Every user thread starts here, and every wait a user thread makes is a
// wait of the stand-in.
bool KzWinStartHostThread(KzParticipantThread& host, std::string name, std::function<void()> body);

// Called on a user thread when its routine has returned: its windows are
// destroyed (WM_DESTROY and WM_NCDESTROY in Windows' order) and messages
// still sent to it are answered (the message layer's part).
void KzWinThreadEnding(DWORD threadId);

// User threads of a process that have not ended yet.
std::size_t KzWinLiveThreads(ULONG processId);
// One line per thread of the process left running after a time-out
// (KzWinWaitOrLeaveThread) that has not ended yet.
std::vector<std::string> KzWinLeftThreads(ULONG processId);
