// The calling thread's last error.
#include "platform/kernel/fiber_local.h"
#include "platform/win32/win_types.h"

namespace {

KzFiberLocal<DWORD> g_lastError;
DWORD& LastError() {
    return *g_lastError;
}

}  // namespace

DWORD GetLastError() {
    return LastError();
}

void SetLastError(DWORD error) {
    LastError() = error;
}
