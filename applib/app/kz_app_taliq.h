// KzAppTaliq: the library's application object. It owns the event ring (its
// base), the string manager and the link to the device manager. Device
// changes arrive on the device manager's monitor thread and are queued; the
// library's message thread drains the ring (DispatchEvents) and the client
// notifier turns the records into client records for the application.
#pragma once

#include <cstdint>

#include "applib/app/kz_taliq_event_queue.h"
#include "applib/strings/kz_string_manager.h"
#include "applib/support/kz_array.h"
#include "applib/support/kz_string_ex.h"
#include "devmgr/device/kz_version.h"
#include "platform/win32/win_types.h"

class KzDeviceDescription;
class KzThreadMsgQueue;

inline constexpr std::uint32_t KZ_CLIENTID_TALIQ = 0x7D010009;
inline constexpr std::uint32_t TALIQ_MSG_DISPATCH = 1125;
inline constexpr std::uint32_t KZ_E_STARTUP = 0x8000D003;
inline constexpr std::uint32_t TALIQ_DEVMGR_VERSION = 0x04000000;
// Arguments of the command-line text are cut to this many bytes.
inline constexpr std::uint32_t TALIQ_MAX_ARGUMENT = 1023;

using KzTaliqNotifier = std::uint32_t (*)(const KzTaliqEventQItem& record);

class KzAppTaliq : public KzTaliqEventQueue {
  public:
    KzAppTaliq(KzThreadMsgQueue* messageQueue, KzTaliqNotifier notifier);
    // Runs Shutdown unless one completed.
    ~KzAppTaliq() override;

    // Filter(record) at once on the caller's thread.
    std::uint32_t Deliver(const KzTaliqEventQItem& record) override;
    using KzTaliqEventQueue::Deliver;
    // Posts the dispatch message to the message queue.
    std::uint32_t Notify(const KzTaliqEventQItem& record) override;

    // count 0: arguments[0] is one command-line text, split at blanks
    // outside double quotes; count 2 or more: arguments 1 to count - 1.
    virtual std::uint32_t Init(int count, char** arguments, HMODULE module);
    virtual void Shutdown();
    virtual std::uint32_t LoadStringTables(const char* folder);
    virtual KzStringEx& ModuleFileName(KzStringEx& out);
    virtual std::uint32_t Startup();
    virtual std::uint32_t DispatchEvents(std::uint32_t message, std::uint32_t a, std::uint32_t b);
    virtual std::uint32_t CallClient(const KzTaliqEventQItem& record);
    virtual std::uint32_t DeviceCount();
    virtual KzDeviceDescription* Device(std::uint32_t index);
    virtual std::uint32_t Filter(const KzTaliqEventQItem& record, int flag);
    virtual std::uint32_t Forward(const KzTaliqEventQItem& record);
    virtual std::uint32_t PostCode(std::uint32_t code);
    virtual std::uint32_t StartDeviceManager();
    virtual std::uint32_t StopDeviceManager();
    virtual std::uint32_t DataFolder();

    // The device manager's change callback.
    static void OnDeviceChange(KzDeviceDescription* description, std::uint8_t connected,
                               void* context);
    // Clears the list and splits the text into it.
    void SplitCommandLine(const char* text);

    const KzStringEx& Name() const { return name_; }
    const KzStringEx& Maker() const { return maker_; }
    KzVersion& LibraryVersion() { return libraryVersion_; }
    const KzArray<KzStringEx>& Arguments() const { return arguments_; }
    std::uint32_t ClientId() const { return clientId_; }
    const KzVersion& DeviceManagerVersion() const { return deviceManagerVersion_; }
    const KzStringEx& DataFolderPath() const { return dataFolder_; }
    KzStringManager& Strings() { return strings_; }
    HMODULE Module() const { return module_; }

  private:
    KzStringEx name_;
    KzStringEx maker_;
    KzVersion libraryVersion_;
    KzArray<KzStringEx> arguments_;
    std::uint32_t clientId_ = 0;
    KzVersion deviceManagerVersion_;
    KzStringEx dataFolder_;
    KzStringManager strings_{0};
    KzThreadMsgQueue* messageQueue_;
    KzTaliqNotifier notifier_;
    HMODULE module_ = nullptr;
    bool shutdownDone_ = false;
};
