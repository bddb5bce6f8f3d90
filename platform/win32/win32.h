// The Win32 stand-in in one include: what the user-mode libraries call.
#pragma once

#include "platform/win32/debug_output.h"
#include "platform/win32/device_io.h"
#include "platform/win32/device_notify.h"
#include "platform/win32/mm_time.h"
#include "platform/win32/registry.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_info.h"
#include "platform/win32/threads.h"
#include "platform/win32/version_info.h"
#include "platform/win32/win_types.h"
#include "platform/win32/win_user.h"
