// The application object: start-up and shutdown, device changes into the
// ring, and the ring's records out to the client notifier.
#include "applib/app/kz_app_taliq.h"

#include <string>

#include "applib/app/kz_taliq_library.h"
#include "applib/threads/kz_tmsq.h"
#include "devmgr/manager/kz_device_manager_win.h"
#include "devmgr/manager/kz_device_mgr_base.h"
#include "platform/win32/win32.h"

// A null messageQueue_ makes Notify refuse each post. A null notifier_ makes CallClient answer 0
// without calling anything.
KzAppTaliq::KzAppTaliq(KzThreadMsgQueue* messageQueue, KzTaliqNotifier notifier)
    : messageQueue_(messageQueue), notifier_(notifier) {}

KzAppTaliq::~KzAppTaliq() {
    // The flag is false only if Shutdown never ran or its StopDeviceManager threw, so only those
    // cases are retried.
    if (!shutdownDone_) {
        Shutdown();
    }
}

std::uint32_t KzAppTaliq::Deliver(const KzTaliqEventQItem& record) {
    // The record never enters the ring and reaches the notifier at once, on the caller's thread.
    return Filter(record, 0);
}

std::uint32_t KzAppTaliq::Notify(const KzTaliqEventQItem& /*record*/) {
    if (messageQueue_ == nullptr) {
        return 0x80000002;
    }
    // Only the wake-up is posted, not the record, since DispatchEvents drains the ring. When the
    // post fails, the record still waits in the ring for a later dispatch message.
    return messageQueue_->PostMessage(TALIQ_MSG_DISPATCH, 0, 0) ? 0 : TALIQ_E_FAIL;
}

std::uint32_t KzAppTaliq::Init(int count, char** arguments, HMODULE module) {
    module_ = module != nullptr ? module : GetModuleHandleA(nullptr);
    // With count 1, neither branch runs and arguments_ keeps its entries; the same happens for
    // count 2 or more with null arguments.
    if (count >= 2 && arguments != nullptr) {
        for (int i = 1; i < count; ++i) {
            if (arguments[i] != nullptr) {
                arguments_.Add(KzStringEx(arguments[i]));
            }
        }
    } else if (count == 0) {
        SplitCommandLine(arguments != nullptr ? arguments[0] : nullptr);
    }
    name_ = "Taliq Core";
    maker_ = "Kezmar";
    clientId_ = KZ_CLIENTID_TALIQ;
    DataFolder();
    return 0;
}

// Quotes only switch the quoted state and are not kept, and runs of blanks add no empty entries.
// The text run "a b"  c gives run, a b and c. A tab does not separate arguments.
void KzAppTaliq::SplitCommandLine(const char* text) {
    arguments_.Clear();
    if (text == nullptr) {
        return;
    }
    std::string current;
    bool quoted = false;
    auto finish = [&] {
        if (!current.empty()) {
            arguments_.Add(KzStringEx(current.c_str()));
            current.clear();
        }
    };
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '"') {
            quoted = !quoted;
        } else if (*p == ' ' && !quoted) {
            finish();
        } else if (current.size() < TALIQ_MAX_ARGUMENT) {
            current.push_back(*p);  // a longer argument is cut
        }
    }
    finish();
}

void KzAppTaliq::Shutdown() {
    // The flag is set before stopping, so the destructor skips a second Shutdown. If
    // StopDeviceManager throws, the catch clears it again.
    shutdownDone_ = true;
    try {
        StopDeviceManager();
    } catch (...) {
        shutdownDone_ = false;
    }
}

KzStringEx& KzAppTaliq::ModuleFileName(KzStringEx& out) {
    constexpr DWORD kPathBytes = 260;
    char path[kPathBytes + 1] = {};
    const DWORD n = GetModuleFileNameA(module_, path, kPathBytes);
    // A result equal to the buffer size means the name was truncated. That case and a result of 0
    // both give an empty string, never a partial path.
    if (n == 0 || n >= kPathBytes) {
        out.Clear();
    } else {
        out = path;
    }
    return out;
}

std::uint32_t KzAppTaliq::Startup() {
    KzStringEx text;
    try {
        return StartDeviceManager();
    } catch (int) {
        text = TaliqResultText(KZ_E_STARTUP);
    } catch (...) {
        text = "Fatal Error Initializing Taliq";
    }
    // The progress record, with b = 1 and the error text, goes through Deliver and reaches the
    // notifier at once on this thread, not through the ring.
    Deliver(TALIQ_EVENT_PROGRESS, 0, 1, 0, 0, 0, 0, &text, nullptr, nullptr, -1);
    return KZ_E_STARTUP;
}

std::uint32_t KzAppTaliq::DispatchEvents(std::uint32_t message, std::uint32_t /*a*/,
                                         std::uint32_t /*b*/) {
    if (message != TALIQ_MSG_DISPATCH) {
        return 0;
    }
    std::uint32_t result = 0;
    // n is read once, so records posted during the loop wait for the dispatch message that their
    // own Notify posted.
    const std::uint32_t n = Count();
    KzTaliqEventQItem record;
    for (std::uint32_t i = 0; i < n; ++i) {
        Peek(record);
        if (!Pop(record)) {
            break;
        }
        // Slots emptied in place by Remove are skipped. The result is the last filtered record's,
        // which is 1 when that record was a device event.
        if (record.event.code != TALIQ_EVENT_EMPTY) {
            result = Filter(record, 0);
        }
    }
    return result;
}

std::uint32_t KzAppTaliq::CallClient(const KzTaliqEventQItem& record) {
    return notifier_ != nullptr ? notifier_(record) : 0;
}

namespace {

// The process's manager when one was made; none is made to be read or stopped.
KzDeviceMgrBase* ExistingManager() {
    return KzDeviceMgrBase::instance.manager;
}

}  // namespace

std::uint32_t KzAppTaliq::DeviceCount() {
    KzDeviceMgrBase* manager = ExistingManager();
    return manager != nullptr ? manager->GetNumDevices() : 0;
}

KzDeviceDescription* KzAppTaliq::Device(std::uint32_t index) {
    KzDeviceMgrBase* manager = ExistingManager();
    return manager != nullptr ? manager->GetDevice(index) : nullptr;
}

std::uint32_t KzAppTaliq::Filter(const KzTaliqEventQItem& record, int /*flag*/) {
    // Only progress, notice and the four device codes reach the notifier; any other code gives 0.
    // Forward always answers 0, so Filter answers 1 only for device codes.
    switch (record.event.code) {
        case TALIQ_EVENT_PROGRESS:
        case TALIQ_EVENT_APP_NOTICE: {
            const KzTaliqEventQItem copy(record);
            return Forward(copy);
        }
        case TALIQ_EVENT_DEVICE_ARRIVED:
        case TALIQ_EVENT_DEVICE_REMOVED:
        case TALIQ_EVENT_DEVICE_CONNECTED:
        case TALIQ_EVENT_DEVICE_LOST: {
            const KzTaliqEventQItem copy(record);
            Forward(copy);
            return 1;
        }
        default:
            return 0;
    }
}

std::uint32_t KzAppTaliq::Forward(const KzTaliqEventQItem& record) {
    CallClient(record);
    return 0;
}

std::uint32_t KzAppTaliq::PostCode(std::uint32_t code) {
    // Only the code is set, so target stays -1 and no text or block is sent. The record is
    // forwarded, not queued.
    KzTaliqEventQItem record;
    record.event.code = code;
    return Forward(record);
}

std::uint32_t KzAppTaliq::StartDeviceManager() {
    KzDeviceMgrBase* manager = GetDeviceManager();
    if (manager == nullptr) {
        return TALIQ_E_FAIL;
    }
    deviceManagerVersion_.Assign(TALIQ_DEVMGR_VERSION);
    const std::uint32_t result = manager->Start(KZ_CLIENTID_TALIQ);
    manager->AddDeviceChangeCallback(OnDeviceChange, this);
    return result;
}

std::uint32_t KzAppTaliq::StopDeviceManager() {
    if (KzDeviceMgrBase* manager = ExistingManager()) {
        manager->RemoveDeviceChangeCallback(OnDeviceChange, this);
        manager->Stop();
    }
    return 0;
}

void KzAppTaliq::OnDeviceChange(KzDeviceDescription* description, std::uint8_t connected,
                                void* /*context*/) {
    // The object comes from the library's state, not from context, so a change that arrives while
    // none is registered is ignored.
    KzAppTaliq* application = TaliqLibrary().application.load();
    if (application == nullptr) {
        return;
    }
    const std::int32_t productId = description != nullptr ? description->productId : 0;
    try {
        // Arrival and removal are delivered at once on this thread, while connected and lost are
        // queued for the message thread. One change therefore reaches the notifier by two routes.
        application->Deliver(
            connected != 0 ? TALIQ_EVENT_DEVICE_ARRIVED : TALIQ_EVENT_DEVICE_REMOVED, 0, 0, 0, 0, 0,
            productId, nullptr, nullptr, nullptr, -1);
        application->Post(connected != 0 ? TALIQ_EVENT_DEVICE_CONNECTED : TALIQ_EVENT_DEVICE_LOST,
                          0, 0, 0, 0, 0, productId, nullptr, nullptr, nullptr, -1);
    } catch (...) {
        // No memory for the record: this change is not told; the monitor goes on.
    }
}
