// KzMessageQueueBase: a byte ring over a data buffer and a 12-byte control
// record that may lie in memory shared with another party. KzMessageQueue: the
// same ring with a spin lock and an event, so that readers can wait.
//
// Ring rules: empty when readIndex equals writeIndex; one byte always stays
// free (full when readIndex is one more than writeIndex, modulo the capacity);
// an index equal to capacity means "at the end" and wraps to 0 on the next
// access. Owners store fixed-size entries and size the buffer as a whole
// number of entries plus one byte (801 bytes hold 100 eight-byte entries), so
// entries never straddle the free byte.
//
// A control record shared with another party is not trusted: a capacity that
// differs from the attached size or an index beyond it makes the ring refuse
// to read or write (0 bytes) instead of reaching outside the buffer.
#pragma once

#include <cstddef>

#include "platform/kernel/nt_types.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/spin_lock.h"
#include "platform/kit/kernel_event.h"

struct KzQueueControl {
    ULONG capacity;    // size of the data buffer in bytes
    ULONG readIndex;   // next byte to read, 0..capacity
    ULONG writeIndex;  // next byte to write, 0..capacity
};
static_assert(sizeof(KzQueueControl) == 12);
static_assert(offsetof(KzQueueControl, readIndex) == 4);
static_assert(offsetof(KzQueueControl, writeIndex) == 8);

inline constexpr ULONG KZ_QUEUE_POOL_TAG = KzPoolTag("KzMq");

class KzMessageQueueBase : public KzPoolObject {
  public:
    KzMessageQueueBase() = default;
    KzMessageQueueBase(const KzMessageQueueBase&) = delete;
    KzMessageQueueBase& operator=(const KzMessageQueueBase&) = delete;
    virtual ~KzMessageQueueBase();

    // Over a caller's buffer; the queue allocates and owns only the control record.
    virtual bool Attach(PVOID buffer, ULONG size);
    // Over a caller's control record and buffer; the queue owns neither.
    virtual bool AttachShared(KzQueueControl* control, PVOID buffer, ULONG size);
    // Releases earlier storage, allocates a buffer of `size` bytes and a control
    // record. False when either allocation fails (the queue stays unattached).
    virtual bool Allocate(ULONG size);
    // Frees what the queue owns and marks it unattached.
    virtual void Release();
    // All or nothing: `length` bytes, or 0 when unattached, data null, length
    // 0, the ring full or the free space short.
    virtual ULONG Write(ULONG length, const VOID* data);
    // Partial: min(length, bytes queued), or 0 when unattached, empty, length 0
    // or out null.
    virtual ULONG Read(ULONG length, PVOID out);
    virtual bool IsFull();
    virtual bool IsEmpty();
    // Drops every unread byte.
    virtual void Clear();

    bool attached = false;
    bool ownsStorage = false;  // the queue allocated the data buffer
    UCHAR* data = nullptr;
    KzQueueControl* control = nullptr;

  protected:
    // Bytes queued and free, from a validated control record; false when the
    // record does not describe this ring.
    bool Measure(ULONG* used, ULONG* free) const;

  private:
    // An empty ring of `size` bytes over the record and buffer, attached.
    void Bind(KzQueueControl* record, PVOID buffer, ULONG size, bool ownsBuffer, bool ownsRecord);

    bool ownsControl_ = false;
    ULONG size_ = 0;  // the attached size: the capacity the record must keep
};

// Put and Get stand beside the unlocked Write and Read of the base (callers of
// a KzMessageQueue use Put and Get; the base's own users lock it themselves).
class KzMessageQueue : public KzMessageQueueBase {
  public:
    // Creates itemEvent (synchronization, not signalled).
    KzMessageQueue();
    // Sets itemEvent to release a waiting reader, then releases the storage.
    ~KzMessageQueue() override;

    // Write under the spin lock, then sets itemEvent whatever the result. A
    // result below `length` means the entry was not queued. Callable at
    // IRQL <= DISPATCH_LEVEL.
    virtual ULONG Put(ULONG length, const VOID* data);
    // When empty, waits (alertable, no time-out) for itemEvent; then Read
    // under the spin lock (0 when still empty). PASSIVE_LEVEL only.
    virtual ULONG Get(ULONG length, PVOID out);
    // As Get, waiting at most `milliseconds`.
    virtual ULONG GetWait(ULONG length, PVOID out, ULONG milliseconds);
    // Sets itemEvent so that a waiting Get returns.
    virtual void Wake();

    KernelEvent itemEvent;
    KSPIN_LOCK lock = 0;
    KIRQL lockIrql = PASSIVE_LEVEL;

  private:
    ULONG ReadLocked(ULONG length, PVOID out);
    bool EmptyLocked();
};
