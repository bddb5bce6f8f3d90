// Service 1 of the Quarrow interface: MIDI in and out through the interface's
// own driver. Output is one handle that Send writes to. Input is two handles:
// one that a reader thread reads from (a read waits in the driver until bytes
// arrive) and one for the stop request that makes a waiting read return.
//
// The reader's state (its handle, buffer, parser, callbacks and stop event)
// is shared between the service and the thread: CloseIn signals the stop
// event, sends the stop request and waits up to 5000 ms for the reader; a
// reader that has not ended by then is reported and left to end on its own
// with the state it still holds, so nothing it uses is freed under it and no
// thread is terminated. Between failed reads the reader waits on its stop
// event, so a device that went does not make it spin. Callbacks run on the
// reader thread; none runs after CloseIn returns, unless the reader was late
// (stuck in a callback of the client's).
//
// Every operation runs under the service's lock, so no two callers use one
// handle at once.
#pragma once

#include <cstdint>
#include <memory>

#include "devmgr/kmsg/kz_direct_midi.h"
#include "devmgr/support/kzdm_critical_section.h"
#include "devmgr/support/kzdm_thread.h"
#include "devmgr/transport/kz_device_control.h"

// How long the reader pauses after a failed read before it tries again.
inline constexpr DWORD KZ_ZD_READ_RETRY_MS = 20;
// How long OpenIn waits for the reader to start, and CloseIn for it to end.
inline constexpr DWORD KZ_ZD_READER_START_MS = 3000;
inline constexpr std::uint32_t KZ_ZD_READER_STOP_MS = 5000;

class KzZdDirectMidiServiceWin : public KzDirectMidiService {
  public:
    KzZdDirectMidiServiceWin() = default;
    // Closes input and output.
    ~KzZdDirectMidiServiceWin() override;

    std::uint32_t OpenIn(KzMidiShortCallback shortMessage, KzMidiSysExCallback sysEx,
                         void* context) override;
    std::uint32_t OpenOut() override;
    std::uint32_t CloseIn() override;
    std::uint32_t CloseOut() override;
    std::uint32_t Send(const std::uint8_t* bytes, std::uint32_t length) override;

    bool InputOpen();

  private:
    struct Reader;
    static std::uint32_t ReaderBody(void* argument);

    KzDMCriticalSection lock_;
    std::shared_ptr<Reader> reader_;  // null while input is closed
    std::unique_ptr<KzDeviceControl> control_;
    std::unique_ptr<KzDMThread> thread_;
    std::unique_ptr<KzDeviceControl> output_;
};
