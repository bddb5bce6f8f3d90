// Internal to the stand-in's USB bus: the records it keeps per device, pipe, endpoint and
// transfer, and its bookkeeping (KzUsbHostController::State), shared by the URB dispatch with its
// checks (usb_host_controller.cpp) and the frame schedule and endpoint service that move the
// accepted transfers to and from the device (usb_host_schedule.cpp).
#pragma once

#include <climits>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/machine_condition.h"
#include "platform/kernel/machine_thread.h"
#include "platform/kernel/wait.h"
#include "platform/usb/usb_host_controller.h"
#include "platform/usb/usbd_lib.h"

namespace kz_usb_host {

enum class TransferKind { Control, BulkOrInterrupt, Isoch };

struct PipeRecord;
struct DeviceSlot;

// One IRP the bus holds.
struct Transfer {
    PIRP irp = nullptr;
    PURB urb = nullptr;
    TransferKind kind = TransferKind::Control;
    UCHAR endpoint = 0;  // 0 = the default pipe
    USB_SETUP_PACKET setup{};
    bool in = false;
    bool cancelRequested = false;
    ULONGLONG startUnit = 0;  // isochronous: first packet's (micro)frame
    ULONGLONG dueUnit = 0;    // isochronous: completes once the clock reaches this unit
    USHORT maxPacket = 0;     // isochronous: bytes the endpoint carries per (micro)frame
};

struct PipeRecord {
    UCHAR address = 0;
    UCHAR interfaceNumber = 0;
    UCHAR attributes = 0;
    USHORT maxPacket = 0;
    UCHAR interval = 0;
    bool active = false;
    ULONGLONG nextIsoUnit = 0;  // end of the last scheduled isochronous transfer
};

struct EndpointQueue {
    std::deque<Transfer*> waiting;
    Transfer* inService = nullptr;
    bool retry = false;
};

struct InterfaceRecord {
    UCHAR number = 0;
};

struct DeviceSlot {
    KzUsbFunction* device = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    bool attached = true;
    bool configured = false;
    std::vector<std::unique_ptr<PipeRecord>> pipes;  // never shrinks: handles stay checkable
    InterfaceRecord interfaces[32];
    // A deque: a queue found once stays where it is while its endpoint is served.
    std::deque<std::pair<UCHAR, EndpointQueue>> queues;
    std::vector<Transfer*> isoch;  // scheduled isochronous transfers
    // Endpoints of isochronous transfers that the frame thread has taken off
    // the schedule and is completing now (outside the lock).
    std::vector<UCHAR> isochCompleting;
    // Ready reports being served now (outside the lock).
    ULONG readyReports = 0;
    // Nothing of the device is being worked on outside the lock.
    bool Quiet() const {
        for (const auto& [address, queue] : queues) {
            if (queue.inService != nullptr) {
                return false;
            }
        }
        return isochCompleting.empty() && readyReports == 0;
    }
    // The speed the device attached at, as a hub reports a port's: the frame thread asks it for
    // every transfer it moves, where the device's own answer was a virtual call with its type
    // check.
    bool highSpeed = false;
    bool HighSpeed() const { return highSpeed; }
    ULONG UnitsPerFrame() const { return HighSpeed() ? 8 : 1; }
    // The default pipe's queue, once made, and the queue found last (under the host's lock),
    // tried first: every control transfer goes to the default pipe (a driver's poll of the device
    // is one a (micro)frame), and a driver sends its messages one after another to one endpoint;
    // each search compared every queue before it. The list neither shrinks nor moves its
    // elements, so what they point to stays the slot's.
    EndpointQueue* defaultQueue = nullptr;
    std::pair<UCHAR, EndpointQueue>* lastQueue = nullptr;
    PipeRecord* lastPipe = nullptr;
    EndpointQueue& Queue(UCHAR endpoint) {
        if (endpoint == 0 && defaultQueue != nullptr) {
            return *defaultQueue;
        }
        if (lastQueue != nullptr && lastQueue->first == endpoint) {
            return lastQueue->second;
        }
        for (auto& entry : queues) {
            if (entry.first == endpoint) {
                lastQueue = &entry;
                return entry.second;
            }
        }
        lastQueue = &queues.emplace_back(endpoint, EndpointQueue{});
        if (endpoint == 0) {
            defaultQueue = &lastQueue->second;
        }
        return lastQueue->second;
    }
    PipeRecord* FindPipe(USBD_PIPE_HANDLE handle) {
        if (lastPipe == nullptr || lastPipe != handle) {
            lastPipe = nullptr;
            for (auto& pipe : pipes) {
                if (pipe.get() == handle) {
                    lastPipe = pipe.get();
                    break;
                }
            }
            if (lastPipe == nullptr) {
                return nullptr;
            }
        }
        return lastPipe->active ? lastPipe : nullptr;  // a closed pipe's handle is refused
    }
    PipeRecord* PipeFor(UCHAR address) {
        for (auto& pipe : pipes) {
            if (pipe->address == address) {
                return pipe.get();
            }
        }
        pipes.push_back(std::make_unique<PipeRecord>());
        pipes.back()->address = address;
        return pipes.back().get();
    }
};

// An IRP's status for a URB's: what the bus completes the IRP with.
NTSTATUS IrpStatusFor(USBD_STATUS status);
// Completes an IRP the way the bus does: at DISPATCH_LEVEL.
void CompleteIrp(PIRP irp, NTSTATUS status);
void CompleteUrb(PIRP irp, PURB urb, USBD_STATUS status);
// Completes the IRP of a transfer taken off its queue or the schedule as cancelled.
void CompleteCancelledUrb(const Transfer* transfer);

}  // namespace kz_usb_host

struct KzUsbHostController::State {
    KzUsbHostController* owner = nullptr;
    mutable std::mutex lock;
    mutable KzMachineCondition changed;  // schedule changes and completions
    // What the frame thread waits on: only the isochronous schedule's changes (a transfer added
    // or taken off, the host stopping). A control or bulk transfer's progress is no news to it,
    // and a wake for each one was a switch to the frame thread and back for every request: a
    // driver polling over the default pipe made thousands of them a simulated second.
    mutable KzMachineCondition scheduleChanged;
    std::vector<std::unique_ptr<kz_usb_host::DeviceSlot>> slots;
    PDRIVER_OBJECT busDriver = nullptr;
    KzMachineThread frameThread;
    bool stopping = false;
    // Isochronous transfers the frame thread completes in one pass (its own;
    // kept between passes so that a pass allocates nothing once it has grown).
    struct Due {
        kz_usb_host::DeviceSlot* slot;
        kz_usb_host::Transfer* transfer;
        UCHAR endpoint;
    };
    std::vector<Due> due;
    // Transfers that have completed, kept for the requests that follow (under `lock`): a
    // driver's start sends a hundred-odd and a stream one every few frames, each an allocation
    // and a free that the sanitizers keep books on. The State owns them and frees them with it.
    static constexpr std::size_t kSpareTransfers = 64;
    std::vector<std::unique_ptr<kz_usb_host::Transfer>> spareTransfers;

    State() { spareTransfers.reserve(kSpareTransfers); }

    static ULONGLONG NowUnit(bool highSpeed) {
        return highSpeed ? static_cast<ULONGLONG>(KzClockNow() / 1250) + 8ULL * KZ_USB_FRAME_BASE
                         : KzClockNowMs() + KZ_USB_FRAME_BASE;
    }
    static LONGLONG SimTimeOfUnit(ULONGLONG unit, bool highSpeed) {
        return highSpeed ? static_cast<LONGLONG>(unit - 8ULL * KZ_USB_FRAME_BASE) * 1250
                         : static_cast<LONGLONG>(unit - KZ_USB_FRAME_BASE) * 10000;
    }

    // A control transfer from a thread that may wait starts with the next
    // (micro)frame, as the controller schedules it: a driver that polls the
    // device over the default pipe sees the clock move between its requests
    // (under virtual time it would otherwise poll at a standing clock). At
    // DISPATCH_LEVEL the transfer goes at once.
    static void AwaitNextUnit(bool highSpeed) {
        if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
            return;
        }
        const LONGLONG start = SimTimeOfUnit(NowUnit(highSpeed) + 1, highSpeed);
        LARGE_INTEGER interval;
        interval.QuadPart = -(start - KzClockNow());
        if (interval.QuadPart < 0) {
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
        }
    }

    // Takes every transfer of the slot that `match` accepts out of the queues
    // and the schedule (in-service ones are flagged); the caller completes them.
    template <typename Match>
    std::vector<kz_usb_host::Transfer*> TakeLocked(kz_usb_host::DeviceSlot* slot, Match match) {
        std::vector<kz_usb_host::Transfer*> taken;
        for (auto& [address, queue] : slot->queues) {
            for (auto it = queue.waiting.begin(); it != queue.waiting.end();) {
                if (match(**it)) {
                    taken.push_back(*it);
                    it = queue.waiting.erase(it);
                } else {
                    ++it;
                }
            }
            if (queue.inService != nullptr && match(*queue.inService)) {
                queue.inService->cancelRequested = true;
            }
        }
        const std::size_t queued = taken.size();
        for (auto it = slot->isoch.begin(); it != slot->isoch.end();) {
            if (match(**it)) {
                taken.push_back(*it);
                it = slot->isoch.erase(it);
            } else {
                ++it;
            }
        }
        changed.NotifyAll();
        if (taken.size() != queued) {
            scheduleChanged.NotifyAll();  // the frame thread's next deadline may be later now
        }
        return taken;
    }

    // A transfer holding `request`, a kept one when there is one; the caller holds `lock`.
    kz_usb_host::Transfer* NewTransferLocked(const kz_usb_host::Transfer& request);
    // Gives a completed transfer back (takes `lock`; the caller must not hold it).
    void Recycle(kz_usb_host::Transfer* transfer);
    // The same, the caller holding `lock`.
    void KeepLocked(kz_usb_host::Transfer* transfer);
    // Completes a transfer taken off its queue or the schedule as cancelled, and recycles it.
    void CompleteCancelled(kz_usb_host::Transfer* transfer);
    void Service(kz_usb_host::DeviceSlot* slot, UCHAR endpoint);
    // Service of `queue`, the slot's, from a caller holding `lock` in `guard` (released on return
    // or not: `guard` knows).
    void ServeLocked(kz_usb_host::DeviceSlot* slot, kz_usb_host::EndpointQueue& queue,
                     std::unique_lock<std::mutex>& guard);
    void Execute(kz_usb_host::DeviceSlot* slot, kz_usb_host::Transfer* transfer,
                 KzUsbOutcome* outcome);
    NTSTATUS Dispatch(kz_usb_host::DeviceSlot* slot, PIRP irp);
    NTSTATUS SelectConfiguration(kz_usb_host::DeviceSlot* slot, PURB urb,
                                 std::vector<kz_usb_host::Transfer*>* cancelled);
    bool SelectOneInterface(kz_usb_host::DeviceSlot* slot, USBD_INTERFACE_INFORMATION* info,
                            std::vector<kz_usb_host::Transfer*>* cancelled);
    NTSTATUS SubmitIsoch(kz_usb_host::DeviceSlot* slot, PIRP irp, PURB urb);
    void RunIsoch(kz_usb_host::DeviceSlot* slot, kz_usb_host::Transfer* transfer);
    void FrameLoop();
};
