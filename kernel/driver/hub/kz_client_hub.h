// KzClientHub: the driver's client connections on KSPROPSETID_KzDriverMessage.
// Up to 63 programs at once hold a connection, each with its own buffer
// mapped into its process and three events (as a kernel-message channel
// has), named by a serial. The hub delivers notifications to them (MIDI from
// the device, device messages) through a message ring that its own thread
// drains, and executes driver messages on the device's model control.
//
// Ownership and safety:
// - A connection's buffer is mapped into the process that opened it and is
//   unmapped only there; that process's exit closes its connections. Any
//   program may close or stop a connection by its serial.
// - Three lookups are the caller's own: START_EX and KZ_DRVMSG_GET_SERIAL take
//   the caller's newest connection, and a driver message's sender is found
//   only among the caller's connections. The hub's newest serial or another
//   program's record would let two programs that open at the same time start,
//   register or send on each other's connection.
// - Serials are handed out under the request mutex, one per open, failed opens
//   included (their record stays until its serial is closed).
// - The ring takes one writer at a time (its spin lock), checks free space
//   before it writes, and refuses (and counts) a message that does not fit.
//   Entries name their connection by a token that no other record ever
//   carries, so a message queued for a connection that closed or moved is
//   dropped, never delivered elsewhere.
// - A message is written into a buffer only when header and message fit.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/hub/kz_hub_request.h"
#include "kernel/driver/midi/kz_midi_client_hub.h"
#include "kernel/driver/threads/worker_thread.h"
#include "platform/io/mdl.h"
#include "platform/io/process.h"
#include "platform/kernel/event.h"
#include "platform/kernel/spin_lock.h"
#include "platform/kit/kernel_mutex.h"
#include "platform/streamclass/stream_class.h"
#include "shared/kz_result.h"

class KzModelControl;

// The message ring: a byte area and an index ring of pending messages.
inline constexpr std::uint32_t KZ_HUB_RING_BYTES = 0x1E000;
inline constexpr std::uint32_t KZ_HUB_RING_ENTRIES = 24;
// The longest message one post carries.
inline constexpr std::uint32_t KZ_HUB_MAX_POST_BYTES = 0x4000;

struct KzHubConnection;

class KzClientHub final : public KzWorkerThread, public KzMidiClientHub {
  public:
    KzClientHub();
    ~KzClientHub() override;

    // One request of the set: sets the reply bytes of the SRB and answers its status.
    NTSTATUS HandleProperty(PHW_STREAM_REQUEST_BLOCK srb);
    // The model control that driver messages reach (null: none; they answer
    // KZ_E_SERVICE_FAILED). Waits for a message in progress.
    void AttachModelControl(KzModelControl* control);

    // --- KzMidiClientHub --------------------------------------------------------------------
    void* FindRegisteredClient(KzClientId clientId) override;
    bool PostMessage(void* connection, std::uint32_t value, const std::uint8_t* data,
                     std::uint32_t length) override;
    // The first record of a client id, registered or not.
    void* FindClient(KzClientId clientId);

    // The delivery pass (the hub thread).
    void Run() override;

    // --- state, for tests -------------------------------------------------------------------
    std::uint32_t ConnectionCount();
    std::uint32_t LastSerial() const { return lastSerial_; }
    std::uint32_t PendingCount() const { return pendingCount_.load(); }
    std::uint64_t DroppedPosts() const { return droppedPosts_.load(); }
    std::uint64_t DroppedDeliveries() const { return droppedDeliveries_.load(); }
    bool ThreadStarted() const { return threadStarted_; }

  private:
    struct RingEntry {
        std::uint32_t offset;
        std::uint32_t length;  // of the posted message, header included
        std::uint64_t token;   // of the target record
    };

    void Open(const KzHubRequest& request, std::uint8_t* reply, ULONG* replyBytes,
              NTSTATUS* status);
    // Closes every record of the serial, whichever process opened it; false when none has it.
    bool CloseSerial(std::uint32_t serial);
    void CloseAllOf(PEPROCESS process);
    // Process exit: closes the connections the process opened.
    static void OnProcessExit(void* owner, PEPROCESS process);
    // Releases a record's events and buffer (unmapped in its process); the record stays.
    static void ReleaseResources(KzHubConnection* record);
    // ReleaseResources, then frees the record.
    static void ReleaseRecord(KzHubConnection* record);
    void RemoveRecord(std::uint32_t index);
    KzHubConnection* NewRecord();
    void StopThreadIfIdle();
    // The caller's first record of a serial, or null (another process's serial: null).
    KzHubConnection* SenderOf(std::uint32_t serial, PEPROCESS caller);
    // The newest serial opened by the caller's process.
    std::uint32_t NewestSerialOf(PEPROCESS caller);

    // Driver messages (kz_client_hub_messages.cpp).
    KzResult ExecuteMessage(const KzPackedList& list, const KzHubRequest& request,
                            std::uint8_t* replyData);
    KzResult ExecuteRequest(const KzPackedList& list, const KzHubRequest& request,
                            std::uint8_t* replyData);
    KzResult Register(const KzPackedList& list, const KzHubRequest& request, bool add);
    // Runs `call` on the attached model control under controlMutex_;
    // KZ_E_SERVICE_FAILED without one.
    template <typename Call>
    KzResult Forward(Call call);

    // Ring (under ringLock_).
    bool TakeEntry(std::uint32_t* length, std::uint64_t* token);
    void DeliverTaken(std::uint32_t length, std::uint64_t token);
    // Waits for the record's event 2; false when the hub stops, the record goes or the
    // message would not fit its buffer (then the client's event 2 is left for the next one).
    bool WaitForBuffer(std::uint64_t token, std::uint32_t length);

    KzHubConnection* connections_[KZ_HUB_MAX_CONNECTIONS + 1] = {};
    std::uint32_t connectionCount_ = 0;
    bool threadStarted_ = false;
    std::uint32_t lastSerial_ = 0;
    std::uint64_t nextToken_ = 1;
    // Serialises requests, the exit notification, and writes into buffers.
    KernelMutex requestMutex_;
    // Guards the connection table against the posting side and the ring.
    KSPIN_LOCK tableLock_ = 0;
    KSPIN_LOCK ringLock_ = 0;
    KEVENT postedEvent_{};   // set by PostMessage
    KEVENT changedEvent_{};  // set when a connection closes (a delivery re-checks)

    std::uint8_t* ring_ = nullptr;
    std::uint32_t writePos_ = 0;
    std::uint32_t readPos_ = 0;
    RingEntry entries_[KZ_HUB_RING_ENTRIES] = {};
    std::uint32_t entryWrite_ = 0;
    std::uint32_t entryRead_ = 0;
    std::atomic<std::uint32_t> pendingCount_{0};
    std::atomic<std::uint64_t> droppedPosts_{0};
    std::atomic<std::uint64_t> droppedDeliveries_{0};
    std::uint8_t* scratch_ = nullptr;  // the message being delivered (hub thread only)

    // The model control behind the driver messages, used under controlMutex_.
    KzModelControl* control_ = nullptr;
    KernelMutex controlMutex_;
};
