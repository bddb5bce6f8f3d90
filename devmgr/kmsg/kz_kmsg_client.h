// KzKMsgClient: the base of every device-manager service that talks to the
// audio driver over a kernel-message channel (meters, MIDI, the driver-message
// hub, engine sessions, debug text). Each service owns one private property
// set on the driver's Kernel Streaming filter; the client sends the set's
// requests as IOCTL_KS_PROPERTY, shares one buffer with the driver and runs a
// listener thread that waits for the driver's data and wake events and calls
// the derived service's OnData and OnWake there.
//
// The filter is found by its device description (or the first of a list that
// is found); its handle is opened at the first request and kept until
// CloseFile, a disconnect or destruction. Requests come from any thread and
// share the handle: it is closed only when no request is using it (a close
// asked for meanwhile is done by the last request to finish).
//
// Records follow the program's word size (kz_kmsg_records.h). Every reply is
// zeroed first; where success needs status 0 the status word is set to 1
// before the request, so a reply the driver did not fill counts as failure.
//
// One listener per connection: Connect starts it, Disconnect sets the atomic
// stopping flag, signals the wake event (the listener calls OnWake once more
// and ends) and joins it; a listener that does not end within the thread
// object's stop time is reported and left to end on its own, never
// terminated. A disconnect from the listener itself does not wait for itself.
//
// The listener shares only a KzKMsgListenerLink with the client, so a listener
// left running (stuck in a program's callback) may outlive the client: the
// handlers call programs' callbacks through CallOutside, with copies of what
// the callback reads, and a client that lets its listener go is never
// touched by it again. Closing a callback waits a bounded time for the calls
// in flight (WaitForCallbacks), so a program may free the callback's context
// once the close returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devmgr/kmsg/kz_kmsg_listener_link.h"
#include "devmgr/kmsg/kz_kmsg_records.h"
#include "devmgr/support/kzdm_critical_section.h"
#include "devmgr/support/kzdm_thread.h"
#include "platform/win32/win32.h"

// The most bytes one SEND, SERVICE or DRIVER_REQUEST carries, and one
// SEND_LARGE, TRANSFER or DRIVER_MESSAGE.
inline constexpr std::uint32_t KZ_KMSG_SMALL_MAX = 512;
inline constexpr std::uint32_t KZ_KMSG_LARGE_MAX = 131072;
// How long Connect waits for the listener to report that it runs.
inline constexpr DWORD KZ_KMSG_LISTENER_READY_MS = 1000;
// How long closing a callback waits for the calls of it still running.
inline constexpr DWORD KZ_KMSG_CALLBACK_WAIT_MS = 5000;

// A reply's head and the data the driver returned, copied out of the request's record.
struct KzKMsgReply {
    std::uint32_t value = 0;  // word 0
    std::uint32_t word1 = 0;
    std::int32_t status = KZ_KMSG_STATUS_FAILED;
    std::uint32_t dataBytes = 0;  // of data the driver returned
    std::uint8_t data[KZ_KMSG_DATA_BYTES64] = {};
};

class KzKMsgClient {
  public:
    static constexpr std::uint32_t kMaxNames = 10;
    static constexpr std::uint32_t kNameRoom = 256;

    // Creates the events; looks nothing up.
    KzKMsgClient();
    // Creates the events and looks the filter up by the description.
    KzKMsgClient(const char* description, const GUID& set);
    // Disconnects a connection still open, closes the handle and the events.
    virtual ~KzKMsgClient();
    KzKMsgClient(const KzKMsgClient&) = delete;
    KzKMsgClient& operator=(const KzKMsgClient&) = delete;

    // --- set-up: each answers whether the filter was found ---------------------------------------
    bool Init(const char* description, const GUID& set);
    // Up to ten descriptions (255 characters each), tried in order.
    bool SetDeviceNames(const char* const* descriptions, std::uint32_t count, const GUID& set);
    bool FindFilter();
    bool Found() const { return found_.load(); }

    // --- the channel -----------------------------------------------------------------------------
    bool Connect(std::uint32_t size);
    // The hub's numbered connection: ClientId and ConnectionSerial sent along.
    bool ConnectEx(std::uint32_t size);
    bool Disconnect();
    bool DisconnectEx();
    bool Query(std::uint32_t* out);
    bool Ping(std::uint32_t* out);
    bool Start();
    bool Stop();
    bool StartEx();
    bool StopEx();
    bool AddEvent(HANDLE event);
    // Word 0 to *value and word 1's count of data bytes (bounded by what came back) to *bytes.
    bool Read(std::uint32_t* value, std::vector<std::uint8_t>* bytes);
    bool Send(const void* data, std::uint32_t length);
    bool Service(const void* data, std::uint32_t length, KzKMsgReply* reply);
    bool SendLarge(const void* data, std::uint32_t length);
    // The whole transfer reply comes back; its data area goes to *data (allocated, never on a
    // stack), word 0 to *value.
    bool Transfer(const void* data, std::uint32_t length, std::vector<std::uint8_t>* replyData,
                  std::uint32_t* value);
    bool DriverMessage(const void* message, std::uint32_t length, std::uint32_t serial);
    bool DriverRequest(const void* message, std::uint32_t length, KzKMsgReply* reply,
                       std::uint32_t serial);

    void CloseFile();
    void SetListenerPriority(std::uint32_t priority);
    bool IsStopping() const { return stopping_.load(); }
    bool IsConnected() const { return sharedBuffer_.load() != nullptr; }
    std::int32_t ConnectCount() const { return connectCount_.load(); }
    DWORD LastError() const { return lastError_.load(); }
    const KzKMsgLayout& Layout() const { return layout_; }

  protected:
    // A service's open flags, which the shared open steps keep.
    struct ChannelState {
        std::atomic<bool> initialised{false};
        std::atomic<bool> connected{false};
        std::atomic<bool> started{false};
    };
    // The open steps the services share: the filter looked up again when not initialised
    // (false when it is not found), the channel connected with `size` unless connected (the
    // hub's numbered connection when `hub`; *madeConnection says whether this call connected),
    // delivery started unless started. The flags say how far it came.
    bool OpenChannel(ChannelState& state, std::uint32_t size, bool hub,
                     bool* madeConnection = nullptr);

    // The listener's handlers and the hub connection's numbers (slots 0 to 3).
    virtual void OnData() {}
    virtual void OnWake() {}
    virtual std::uint32_t ConnectionSerial() { return 0; }
    virtual std::uint32_t ClientId() { return 0; }

    // The shared buffer while connected (the driver keeps it mapped until the close).
    std::uint8_t* SharedBuffer() const { return sharedBuffer_.load(); }
    std::uint32_t BufferSize() const { return bufferSize_.load(); }

    // From a handler on the listener: runs a program's callback without the listener's lock.
    // The callback must carry copies of what it reads. False when the client let the listener
    // go meanwhile: the handler then returns at once, touching nothing of this object.
    bool CallOutside(const std::function<void()>& call);
    // Waits up to KZ_KMSG_CALLBACK_WAIT_MS for callbacks running on the listener to return (at
    // once on the listener itself); false, reported, when one still runs.
    bool WaitForCallbacks();
    // Holds the listener's lock: a callback cleared under it is not taken by the listener
    // afterwards (the listener takes callbacks under it).
    class ListenerHold {
      public:
        explicit ListenerHold(const KzKMsgClient& client);
        ~ListenerHold();
        ListenerHold(const ListenerHold&) = delete;
        ListenerHold& operator=(const ListenerHold&) = delete;

      private:
        std::shared_ptr<KzKMsgListenerLink> link_;
    };

  private:
    // One request: the set and GET flag written in, the kind already at 16.
    bool SendRequest(std::uint8_t* request, std::uint32_t requestBytes, std::uint8_t* reply,
                     std::uint32_t replyBytes, std::uint32_t* returned);
    // A request of `kind` with `parameterBytes` zero bytes after the KSPROPERTY (filled by
    // `fill`), read into *answer. `needStatus`: success needs status 0.
    template <typename Fill>
    bool Exchange(ULONG kind, std::uint32_t parameterBytes, Fill fill, bool needStatus,
                  KzKMsgReply* answer);
    bool Small(ULONG kind, bool needStatus, KzKMsgReply* answer = nullptr);
    bool Serial(ULONG kind, std::uint32_t serial, KzKMsgReply* answer = nullptr);
    bool Payload(ULONG kind, const void* data, std::uint32_t length, std::uint32_t most,
                 KzKMsgReply* answer);
    bool Open(ULONG kind, std::uint32_t size);
    bool Close(ULONG kind);
    HANDLE UseHandle();
    void DoneWithHandle();
    void StopListener();
    static std::uint32_t ListenerProc(void* argument);

    KzKMsgLayout layout_;
    std::string description_;
    std::vector<std::string> descriptions_;
    std::string filterPath_;
    std::atomic<bool> found_{false};
    std::atomic<DWORD> lastError_{0};
    GUID set_{};

    KzDMCriticalSection handleLock_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::uint32_t handleUsers_ = 0;
    bool closePending_ = false;

    std::shared_ptr<KzKMsgListenerLink> CurrentLink() const;

    std::atomic<std::uint8_t*> sharedBuffer_{nullptr};
    std::atomic<std::uint32_t> bufferSize_{0};
    std::atomic<std::int32_t> connectCount_{0};
    std::atomic<bool> stopping_{false};
    // The listener object and the link: made, started, stopped and replaced under it.
    mutable KzDMCriticalSection listenerLock_;
    std::shared_ptr<KzKMsgListenerLink> link_;
    std::unique_ptr<KzDMThread> listener_;
    std::unique_ptr<KzDMThread> ended_;  // a listener that stopped itself, joined later
};
