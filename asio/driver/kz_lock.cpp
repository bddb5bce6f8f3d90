/*
 * Counts holds in the base, so Unlock never releases more than was taken, and Close can give back
 * every hold still counted before it destroys the lock. The Win32 subclass creates its critical
 * section on the first Acquire.
 */
#include "asio/driver/kz_lock.h"

bool KzLockBase::Lock() {
    if (!enabled_ || !Acquire()) {
        return false;
    }
    ++holds_;
    return true;
}

// The count drops before Release and is restored when Release fails, so holds_ keeps matching the
// holds actually taken.
bool KzLockBase::Unlock() {
    if (!enabled_ || holds_ <= 0) {
        return false;
    }
    --holds_;
    if (!Release()) {
        ++holds_;
        return false;
    }
    return true;
}

bool KzLockBase::Close() {
    const bool clean = holds_ == 0;
    while (holds_ > 0) {
        --holds_;
        Release();
    }
    Destroy();
    enabled_ = false;
    return clean;
}

void KzLockWin32::Destroy() {
    if (created_) {
        DeleteCriticalSection(&section_);
        created_ = false;
    }
}

bool KzLockWin32::Acquire() {
    // Made on first use; the first use comes before any second thread exists.
    if (!created_) {
        InitializeCriticalSection(&section_);
        created_ = true;
    }
    EnterCriticalSection(&section_);
    return true;
}

bool KzLockWin32::Release() {
    if (!created_) {
        return false;
    }
    LeaveCriticalSection(&section_);
    return true;
}
