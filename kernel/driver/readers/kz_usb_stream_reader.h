// KzUsbStreamReader: one IN transfer kept running on a bulk or interrupt
// pipe with its own URB and IRP. Each completed packet goes to a callback
// that answers what happens next: re-arm and resubmit, resubmit as it
// stands (the callback re-armed the URB itself), reset the pipe first, or
// stop. The chain also ends when the IRP fails (a cancel, an unplugged
// device, any error) or the owner asked it to stop; it then sets
// stoppedEvent and can be started again.
//
// A stalled endpoint answers every transfer with a stall until its pipe is
// reset, so resubmitting at once would come straight back, for ever. A reader
// told to go on after a stall (SetGoesOnAfterStall; a stall fails its IRP on
// every bus, so this is the one failed IRP that does not end the chain) has
// the pipe reset in a work item at PASSIVE_LEVEL and then resubmits; a stall
// straight after that reset, with nothing received between, ends the chain
// (the endpoint stays halted: resubmitting would only spin). A chain that
// ended in a stall resets the pipe at its next Start.
//
// A running chain allocates nothing per packet: Start allocates the URB, the
// IRP and the submission context once. Re-arming restores the buffer length
// that Start gave, so a short packet never shortens the ones after it.
//
// The completion runs at DISPATCH_LEVEL and touches only the atomic flags,
// the callback and the event. Start and the owner's stop run at PASSIVE_LEVEL.
#pragma once

#include <atomic>

#include "kernel/driver/driver/kz_work_item.h"
#include "platform/io/irp.h"
#include "platform/kit/kernel_event.h"
#include "platform/ntstatus.h"
#include "platform/usb/urb.h"

class UsbPipe;

// What a completion callback answers.
enum KzReaderNext : ULONG {
    KZ_READER_REARM = 0,     // re-arm the URB and IRP, resubmit
    KZ_READER_RESUBMIT = 1,  // resubmit as it stands
    KZ_READER_STOP = 2,      // end the chain
    KZ_READER_RESET = 3,     // the endpoint stalled: reset the pipe, then re-arm and resubmit
};
using KZ_READER_CALLBACK = KzReaderNext (*)(PURB urb, PVOID userData);

// How the last chain ended.
enum class KzReaderEnd { None, Stopped, Stalled, Cancelled, Failed };

// The bytes a bulk or interrupt URB of this reader takes.
inline constexpr ULONG KZ_READER_URB_BYTES = sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER);

class KzUsbStreamReader : public KzPoolObject {
  public:
    // Allocates the URB and the IRP (one stack location more than the pipe's
    // device needs); ConstructionStatus says STATUS_INSUFFICIENT_RESOURCES
    // when either failed.
    explicit KzUsbStreamReader(UsbPipe* pipe);
    // The chain must have ended (Pending false).
    virtual ~KzUsbStreamReader();
    KzUsbStreamReader(const KzUsbStreamReader&) = delete;
    KzUsbStreamReader& operator=(const KzUsbStreamReader&) = delete;

    NTSTATUS ConstructionStatus() const { return constructionStatus_; }

    // Starts the chain into `buffer` (`length` bytes a transfer).
    // STATUS_INVALID_DEVICE_STATE when the pipe has no device (or is not
    // open), STATUS_DEVICE_BUSY while a transfer is pending,
    // STATUS_INSUFFICIENT_RESOURCES without memory; otherwise what the
    // submission answers (STATUS_PENDING while it runs). A chain that ended
    // in a stall resets the pipe first.
    NTSTATUS Start(PVOID buffer, ULONG length, KZ_READER_CALLBACK callback, PVOID userData);
    // The owner's stop: sets stopRequested, cancels a pending IRP and waits
    // up to `timeoutMs` for the chain to end. True when it ended.
    bool Stop(ULONG timeoutMs);
    // Sets stopRequested only (the next completion ends the chain).
    void RequestStop() { stopRequested_.store(1); }
    // Whether a stall that fails the IRP resets the pipe and goes on (false: it ends the chain,
    // as every other failed IRP does). Set before Start.
    void SetGoesOnAfterStall(bool goesOn) { goesOnAfterStall_ = goesOn; }
    // The pipe resets this reader made after stalls.
    ULONG StallResets() const { return stallResets_.load(); }

    // Restores the URB for another transfer into the same buffer and length
    // and re-initialises the IRP; for callbacks that answer KZ_READER_RESUBMIT.
    void Rearm();

    bool Pending() const { return pending_.load() != 0; }
    ULONG Completions() const { return completions_.load(); }
    KzReaderEnd LastEnd() const { return lastEnd_.load(); }
    UsbPipe* Pipe() const { return pipe_; }
    PURB Urb() const { return urb_; }
    KernelEvent& StoppedEvent() { return stoppedEvent_; }

  private:
    struct Context;
    static NTSTATUS OnComplete(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    // The work item of a stall: resets the pipe, then resubmits (or ends the chain).
    static void ResetAndResubmit(KzWorkItem* record, PVOID context);
    bool AllocateUrbAndIrp();
    void FreeUrbAndIrp();
    void EndChain(Context* context, KzReaderEnd end);

    UsbPipe* pipe_;
    PURB urb_ = nullptr;
    PIRP irp_ = nullptr;
    CCHAR stackSize_ = 0;
    NTSTATUS constructionStatus_ = STATUS_SUCCESS;
    PVOID buffer_ = nullptr;
    ULONG length_ = 0;
    std::atomic<ULONG> completions_{0};
    std::atomic<LONG> stopRequested_{0};
    std::atomic<LONG> pending_{0};
    std::atomic<KzReaderEnd> lastEnd_{KzReaderEnd::None};
    KernelEvent stoppedEvent_{NotificationEvent, FALSE};
    bool goesOnAfterStall_ = false;
    // The pipe was reset after a stall and no packet came since: another stall ends the chain.
    std::atomic<bool> resetSincePacket_{false};
    std::atomic<ULONG> stallResets_{0};
    // The stall's work item; the chain stays pending while it is queued, so the reader outlives
    // it. Context of the chain that waits for it.
    KzWorkItem resetItem_{};
    Context* resetContext_ = nullptr;
};
