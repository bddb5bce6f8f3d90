// The small lock classes of the task threads: a base that counts its holds,
// and a critical section made on first use.
#pragma once

#include "platform/win32/sync.h"

class KzLockBase {
  public:
    KzLockBase() = default;
    virtual ~KzLockBase() = default;
    KzLockBase(const KzLockBase&) = delete;
    KzLockBase& operator=(const KzLockBase&) = delete;

    virtual void Destroy() = 0;
    virtual bool Acquire() = 0;
    virtual bool Release() = 0;

    bool Lock();
    bool Unlock();
    // Releases every hold still counted, destroys the lock and disables it;
    // false when holds had to be released.
    bool Close();
    bool IsHeld() const { return enabled_ && holds_ > 0; }

  private:
    bool enabled_ = true;
    int holds_ = 0;
};

class KzLockWin32 : public KzLockBase {
  public:
    ~KzLockWin32() override { Destroy(); }
    void Destroy() override;
    bool Acquire() override;
    bool Release() override;

  private:
    CRITICAL_SECTION section_{};
    bool created_ = false;
};
