// KzBwControl: the command client over the device proxy, used by the control
// of the older drivers (the Brenlow, the Velloq Roan and the Velloq Sorrel
// before 2.0.8.9a). It sends the requests of the tunnel client through the
// proxy's IOCTLs on a handle of "\\.\PCI860" whose endpoint class names the
// device's command endpoint.
//
// The proxy's engine relay reads 16-byte engine messages and lists only, so
// single engine writes go in that form whatever the program's word size, and
// EngineWriteBlock's bytes must be in it too.
//
// The client can also tell its user when the proxy's command endpoint of the
// Brenlow goes and comes (the proxy's removal and arrival events): its event
// waiter runs on the client's own message-queue thread.
#pragma once

#include <cstdint>

#include "devmgr/command/kz_bw_event_waiter.h"
#include "devmgr/command/kz_legacy_commands.h"
#include "devmgr/support/kzdm_thread_msg_queue.h"
#include "devmgr/transport/kz_device_control.h"

// The queue message that runs the event waiter: code and first parameter.
inline constexpr std::uint32_t KZ_BW_MSG_RUN_WAITER = 1125;
inline constexpr std::uint32_t KZ_BW_MSG_RUN_WAITER_TOKEN = 9029;
// How long the destructor waits for the queue's thread.
inline constexpr std::uint32_t KZ_BW_QUEUE_STOP_MS = 5000;

// The proxy's first unit, as user programs open it.
inline constexpr char KZ_PROXY_USER_PATH[] = "\\\\.\\PCI860";

class KzBwControl : public KzDeviceControl, public KzLegacyCommands {
  public:
    KzBwControl();
    // Stops the event waiter, then the queue's thread, then closes the handle.
    ~KzBwControl() override;

    // Opens the proxy and selects the product's endpoint class on the
    // handle: 0, or 1 when the proxy cannot be opened or will not take the
    // class (the handle is closed again then).
    std::uint32_t Open(std::uint16_t productId);
    // 0 when a handle was closed, 1 when none was open.
    std::uint32_t Close();
    // The endpoint class of the product's command endpoint, on the handle: 0 or 1.
    std::uint32_t SelectClass(std::uint16_t productId);
    // The five event handles (stop, removal, spare, arrival, spare) in 20
    // bytes; the proxy keeps the removal and arrival events.
    std::uint32_t RegisterNotifyEvents(HANDLE stop, HANDLE removal, HANDLE spareA, HANDLE arrival,
                                       HANDLE spareB);
    std::uint32_t ClearNotifyEvents();
    // Has the event waiter call fn(code, context) on the queue's thread from
    // now on: 4 without fn, 1 when the queue will not take the message, else 0.
    std::uint32_t SetNotifyCallback(KzBwNotifyCallback fn, void* context);
    // Ends the waiter's loop (the proxy's events are cleared); false when it
    // did not end within the waiter's time-out.
    bool StopNotify();

  protected:
    bool Exchange(std::uint8_t* request, std::uint32_t* length) override;
    bool ExchangeEngine(const void* payload, std::uint32_t length, std::uint32_t* result) override;
    bool ExchangeCapture(const std::uint8_t* request, std::uint8_t* out,
                         std::uint32_t length) override;
    bool ExchangeVersion(std::uint8_t* out, std::uint32_t* returned) override;
    bool WideEngineMessages() const override { return true; }

  private:
    static void OnQueueMessage(void* context, std::uint32_t code, std::uint32_t a, std::uint32_t b);

    KzBwEventWaiter waiter_{*this};
    KzDMThreadMsgQueue queue_;
};
