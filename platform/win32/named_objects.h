// Internal to the Win32 stand-in: the names of events, semaphores and
// mutexes in the machine's object namespace (platform/io/object_namespace.h).
// "Global\Name" lives in the global namespace (\BaseNamedObjects\Name), shared
// by every process of the machine; "Local\Name" and a plain "Name" live in the
// calling process's session (\Sessions\<n>\BaseNamedObjects\Name). Names keep
// their case. Another backslash in a name is a folder that does not exist.
#pragma once

#include <optional>
#include <string>

#include "platform/win32/user_waitable.h"
#include "platform/win32/win_types.h"

// A narrow name as the wide calls take it (null stays null).
class KzWinWideName {
  public:
    explicit KzWinWideName(LPCSTR name);
    LPCWSTR get() const { return wide_ ? wide_->c_str() : nullptr; }

  private:
    std::optional<std::u16string> wide_;
};

// The create calls: a handle on `fresh` (which the call takes over), or, when
// the name is taken by an object of the same type, on that object with the
// last error ERROR_ALREADY_EXISTS (fresh is dropped; its initial state and
// counts do not apply). A new or unnamed object leaves ERROR_SUCCESS. A name
// taken by another type answers null with ERROR_INVALID_HANDLE, as Windows
// does; a name with a folder that does not exist ERROR_PATH_NOT_FOUND.
HANDLE KzWinCreateObject(LPCWSTR name, KzWinWaitable* fresh, ACCESS_MASK access);
// The open calls: a handle on the named object of `type` with `access`; null
// with ERROR_INVALID_PARAMETER without a name, ERROR_FILE_NOT_FOUND when
// nothing has the name, ERROR_INVALID_HANDLE when another type has it.
HANDLE KzWinOpenObject(LPCWSTR name, POBJECT_TYPE type, ACCESS_MASK access);
