// The eleven exports. Init and Exit keep the start references, the timer
// resolution references and the library's objects balanced for every
// sequence of calls; every other export answers from the state as it is.
#include <cstring>
#include <exception>

#include "applib/app/kz_app_taliq.h"
#include "applib/support/kz_utf.h"
#include "applib/taliq/kz_taliq.h"
#include "applib/threads/kz_timer_resolution.h"
#include "applib/threads/kz_tmsq.h"
#include "devmgr/device/kz_device_type.h"
#include "devmgr/manager/kz_device_mgr_base.h"
#include "shared/kz_user_results.h"

namespace {

// The wait for the message thread, in milliseconds, in both TaliqExit and a failed start. A thread
// still running after it is left running instead of being joined.
constexpr std::uint32_t kMessageThreadStopMs = 5000;

// The progress records around a start, to both callbacks on the caller's thread.
void CallProgress(std::int32_t percent) {
    TaliqCallClients({1, percent, 0, 0, 0, 0}, nullptr);
}

// Copies a text into a caller's buffer of `length` bytes, cut between whole
// characters and terminated; nothing for a null buffer or a length below 1.
void CopyText8(const char* text, char* out, int length) {
    if (out == nullptr || length <= 0) {
        return;
    }
    // length - 1 keeps a byte for the terminator. A buffer of 32 takes at most 31 bytes of text,
    // and a character that would cross byte 31 is dropped whole.
    const std::uint32_t n = KzUtf8CutBytes(text, static_cast<std::uint32_t>(length - 1));
    std::memcpy(out, text, n);
    out[n] = '\0';
}

void CopyText16(const KzStringEx& text, WCHAR* out, int length) {
    if (out == nullptr || length <= 0) {
        return;
    }
    const KzUtf16Text wide = text.ToUtf16();
    int n = 0;
    // At most length - 1 units are copied, so out[n] stays inside the caller's buffer.
    for (; wide != nullptr && wide[n] != 0 && n < length - 1; ++n) {
        out[n] = wide[n];
    }
    // A surrogate pair is never cut in two.
    if (n > 0 && out[n - 1] >= 0xD800 && out[n - 1] <= 0xDBFF) {
        --n;
    }
    out[n] = 0;
}

// Stops the message thread and frees its queue: true when it ended in time.
// A thread still running keeps its queue (it may be reading it); it is left.
bool StopMessageThread(KzTaliqLibrary& library) {
    if (library.messages == nullptr) {
        return true;
    }
    // When the thread does not stop, its queue pointer is dropped without being deleted. The next
    // TaliqInit then finds messages null and makes a new queue.
    if (!library.messages->Stop(kMessageThreadStopMs)) {
        library.messages = nullptr;  // left to end on its own, never waited for again
        return false;
    }
    delete library.messages;
    library.messages = nullptr;
    return true;
}

// Undoes a first start that failed part-way: no object, no thread, no reference.
void UndoStart(KzTaliqLibrary& library) {
    library.first.store(nullptr);
    library.second.store(nullptr);
    // The object is taken out of the shared pointer before it is shut down, so other exports that
    // load it see null from then on.
    KzAppTaliq* application = library.application.exchange(nullptr);
    const bool stopped = StopMessageThread(library);
    if (application != nullptr) {
        application->Shutdown();
        // The object is deleted only after its message thread has ended. Otherwise it is shut down
        // and kept, because the thread may still dispatch to it.
        if (stopped) {
            delete application;
        }
    }
    // This gives back the reference and the timer resolution that TaliqInit took on entry, so a
    // failed start leaves both counts as they were.
    library.refCount -= 1;
    KzTimerResolution::Release();
}

// Command 5: the version value of a component and its short text.
void ComponentVersionText(std::uint32_t value, char* text) {
    // For example, 0x01800000 gives "1.80", and 0x01800561 gives "1.80.5a": build 5 and the letter
    // byte 0x61.
    const unsigned major = value >> 24;
    const unsigned tens = (value >> 20) & 0xF;
    const unsigned units = (value >> 16) & 0xF;
    const unsigned build = (value >> 8) & 0xFF;
    const char letter = static_cast<char>(value & 0xFF);
    if (build != 0) {
        if (letter != 0) {
            std::snprintf(text, 16, "%u.%u%u.%u%c", major, tens, units, build, letter);
        } else {
            std::snprintf(text, 16, "%u.%u%u.%u", major, tens, units, build);
        }
    } else if (letter != 0) {
        std::snprintf(text, 16, "%u.%u%u%c", major, tens, units, letter);
    } else {
        std::snprintf(text, 16, "%u.%u%u", major, tens, units);
    }
}

}  // namespace

// The build's date and time, in its own file (kz_taliq_build_date.cpp).
const char* TaliqBuildDate();

extern "C" int TaliqInit(int /*reserved1*/, int /*reserved2*/, int /*reserved3*/,
                         TaliqClientCallback first, TaliqClientCallback second, int user) {
    KzTaliqLibrary& library = TaliqLibrary();
    // Every call takes a reference and a timer resolution, even one that finds the library already
    // started; TaliqExit gives back one of each per call.
    library.refCount += 1;
    KzTimerResolution::Acquire();
    // A later Init only answers TALIQ_S_ALREADY_STARTED: its callbacks and user value are ignored,
    // and the first caller's stay.
    if (library.application.load() != nullptr) {
        library.lastResult = static_cast<std::int32_t>(TALIQ_S_ALREADY_STARTED);
        return TaliqResultToPublic(TALIQ_S_ALREADY_STARTED);
    }
    library.first.store(first);
    library.second.store(second);
    library.user.store(user);
    // While the start runs, the last result reads as not initialised; every path below replaces
    // it.
    library.lastResult = static_cast<std::int32_t>(KZ_E_NOT_INITIALISED);
    try {
        if (library.messages == nullptr) {
            library.messages = new KzThreadMsgQueue;
        }
        // A message thread that cannot start is reported; nothing waits for it.
        if (!library.messages->Create(TaliqDispatchHandler, nullptr) ||
            !library.messages->Start()) {
            UndoStart(library);
            library.lastResult = static_cast<std::int32_t>(KZ_E_THREAD_CREATE);
            return TaliqResultToPublic(KZ_E_THREAD_CREATE);
        }
        CallProgress(0);
        // The object is made only once the message thread is running, because it is given that
        // thread's queue.
        auto* application = new KzAppTaliq(library.messages, TaliqClientNotify);
        library.application.store(application);
        char empty[] = "";
        char* arguments[] = {empty};
        // Init gets a count of 0 and an argument array holding one empty string.
        const std::uint32_t rc = application->Init(0, arguments, library.module);
        // A negative Init result skips Startup and is kept as it is. The object stays stored, so
        // the library counts as started and a later TaliqExit shuts it down.
        if (static_cast<std::int32_t>(rc) < 0) {
            library.lastResult = static_cast<std::int32_t>(rc);
        } else {
            // The library version is set before Startup runs.
            application->LibraryVersion().Assign(TALIQ_LIBRARY_VERSION);
            library.lastResult = static_cast<std::int32_t>(application->Startup());
        }
        CallProgress(100);
    } catch (...) {
        UndoStart(library);
        library.lastResult = static_cast<std::int32_t>(0x80000001);
    }
    return TaliqResultToPublic(static_cast<std::uint32_t>(library.lastResult));
}

extern "C" int TaliqExit() {
    KzTaliqLibrary& library = TaliqLibrary();
    // With several references, Exit drops one reference and one timer resolution and leaves the
    // object running.
    if (library.refCount >= 2) {
        library.refCount -= 1;
        KzTimerResolution::Release();  // each Init took one
        library.lastResult = static_cast<std::int32_t>(TALIQ_S_STILL_REFERENCED);
        return TaliqResultToPublic(TALIQ_S_STILL_REFERENCED);
    }
    // A refCount of 0 means no start is held, so there is no timer resolution to give back, but
    // the clean-up below still runs.
    const bool started = library.refCount == 1;
    library.refCount = 0;
    library.first.store(nullptr);
    library.second.store(nullptr);
    library.lastResult = 0;
    // The object is taken out of the shared pointer before it is shut down, so other exports see
    // null from here on.
    KzAppTaliq* application = library.application.exchange(nullptr);
    bool deletable = true;
    if (application != nullptr) {
        try {
            application->Shutdown();
        } catch (...) {
            deletable = false;
            library.lastResult = static_cast<std::int32_t>(KZ_E_NOT_INITIALISED);
        }
    }
    // The message thread ends before the object it dispatches to is deleted;
    // one that does not end in time keeps the object.
    try {
        if (!StopMessageThread(library)) {
            deletable = false;
            library.lastResult = static_cast<std::int32_t>(KZ_E_NOT_INITIALISED);
        }
    } catch (...) {
        deletable = false;
        library.lastResult = static_cast<std::int32_t>(KZ_E_NOT_INITIALISED);
    }
    // The object is deleted only when both its Shutdown and the thread's stop succeeded; otherwise
    // it is left in place.
    if (application != nullptr && deletable) {
        try {
            delete application;
        } catch (...) {
            library.lastResult = static_cast<std::int32_t>(KZ_E_NOT_INITIALISED);
        }
    }
    if (application != nullptr && deletable) {
        // The device manager is destroyed only after the object that used it has been deleted.
        DestroyDeviceManager();  // the manager the object started goes with it
    }
    if (started) {
        KzTimerResolution::Release();
    }
    return TaliqResultToPublic(static_cast<std::uint32_t>(library.lastResult));
}

namespace {

// The library's version into `packed` and its text "5.14" into `text`.
template <typename Char>
int GetVersion(int* packed, Char* text, int length, const Char (&version)[5]) {
    KzTaliqLibrary& library = TaliqLibrary();
    library.lastResult = 0;
    if (packed != nullptr) {
        *packed = static_cast<int>(TALIQ_LIBRARY_VERSION);
    }
    if (text != nullptr) {
        // length counts Char units. Five holds "5.14" and its terminator, so a length of 4 fails
        // and nothing is written.
        if (length < 5) {
            library.lastResult = static_cast<std::int32_t>(0x80000002);
            return TaliqResultToPublic(0x80000002);
        }
        // sizeof version covers all five units, terminator included, whatever the size of Char.
        std::memcpy(text, version, sizeof version);
    }
    // Success answers 0 directly, without the result table.
    return 0;
}

}  // namespace

extern "C" int TaliqGetVersionA(int* packed, char* text, int length) {
    return GetVersion(packed, text, length, "5.14");
}

extern "C" int TaliqGetVersionW(int* packed, WCHAR* text, int length) {
    return GetVersion(packed, text, length, u"5.14");
}

namespace {

// With a code given, the text describes the internal result that the public code maps back to,
// with the last result used in that mapping. Without one, it describes the last result itself.
KzStringEx LastErrorText(const int* code) {
    const auto last = static_cast<std::uint32_t>(TaliqLibrary().lastResult);
    return TaliqResultText(code != nullptr ? TaliqResultFromPublic(*code, last) : last);
}

}  // namespace

extern "C" int TaliqGetLastErrorA(int* code, char* text, int length) {
    // These two exports never write lastResult, so the answer is the last result as it stood when
    // the call was made.
    const std::int32_t last = TaliqLibrary().lastResult;
    if (text != nullptr) {
        try {
            CopyText8(LastErrorText(code).CStr(), text, length);
        } catch (...) {
            // If building the text throws, the caller still gets a terminated empty text.
            CopyText8("", text, length);
        }
    }
    return last;
}

extern "C" int TaliqGetLastErrorW(int* code, WCHAR* text, int length) {
    const std::int32_t last = TaliqLibrary().lastResult;
    if (text != nullptr) {
        try {
            CopyText16(LastErrorText(code), text, length);
        } catch (...) {
            CopyText16(KzStringEx(), text, length);
        }
    }
    return last;
}

extern "C" int TaliqVersionToString(std::uint32_t packed, char* text, int length, int style) {
    KzTaliqLibrary& library = TaliqLibrary();
    // Failure is set first and cleared only after the text has been formatted.
    library.lastResult = static_cast<std::int32_t>(0x80000002);
    // 16 bytes are required whatever the style.
    if (text == nullptr || length < 16) {
        return TaliqResultToPublic(0x80000002);
    }
    KzVersion::Format(packed, text, style == 1 ? 6 : style == 2 ? 0 : 4);
    library.lastResult = 0;
    return 0;
}

extern "C" int TaliqLaunchTrellup(int /*reserved*/, const char* arguments) {
    KzTaliqLibrary& library = TaliqLibrary();
    // The failure code stays both when the updater does not start and when starting it throws.
    library.lastResult = static_cast<std::int32_t>(0x80000004);
    try {
        if (TaliqStartUpdater(0, arguments, 0)) {
            library.lastResult = 0;
        }
    } catch (...) {
    }
    return TaliqResultToPublic(static_cast<std::uint32_t>(library.lastResult));
}

extern "C" int TaliqGetNumHardwareDevices() {
    KzAppTaliq* application = TaliqLibrary().application.load();
    // The device count writes no last result, and it answers 0 before a start.
    return application != nullptr ? static_cast<int>(application->DeviceCount()) : 0;
}

// Fills the record of one device (kz_taliq_devices.cpp): 0, or 0x80000001
// when the entry is gone.
std::uint32_t TaliqFillDeviceInfo(KzAppTaliq& application, std::uint32_t index,
                                  TaliqHardwareDeviceInfo* record);

extern "C" int TaliqGetHardwareDeviceInfo(int index, TaliqHardwareDeviceInfo* record) {
    KzTaliqLibrary& library = TaliqLibrary();
    std::uint32_t rc = 0;
    KzAppTaliq* application = library.application.load();
    // The record is checked before the start, so a null record reports 0x80000002 even when the
    // library is not started.
    if (record == nullptr) {
        rc = 0x80000002;
    } else if (application == nullptr) {
        rc = KZ_E_NOT_INITIALISED;
    } else if (index < 0 || static_cast<std::uint32_t>(index) >= application->DeviceCount()) {
        rc = 0x80000002;
    } else {
        try {
            rc = TaliqFillDeviceInfo(*application, static_cast<std::uint32_t>(index), record);
        } catch (...) {
            rc = 0x80000001;
        }
    }
    library.lastResult = static_cast<std::int32_t>(rc);
    return TaliqResultToPublic(rc);
}

extern "C" int TaliqCommandInterface(int command, int /*reserved1*/, int index, int id,
                                     int /*reserved2*/, void* out, char* text) {
    KzTaliqLibrary& library = TaliqLibrary();
    KzAppTaliq* application = library.application.load();
    std::uint32_t rc = 0;
    switch (command) {
        // Commands 0, 2 and 2000 succeed without doing anything and leave the last result
        // unchanged.
        case 0:
        case 2:
        case 2000:
            return 0;
        case TALIQ_CMD_ASSET_NAME: {
            if (application == nullptr || out == nullptr ||
                (static_cast<std::uint32_t>(id) >> 24) > 0x2E) {
                rc = 0x80000002;
                break;
            }
            try {
                KzStringEx name;
                application->Strings().GetAssetName(name, static_cast<std::uint32_t>(id));
                // The caller's buffer is taken to hold 32 bytes, so at most 31 bytes of the name
                // are copied.
                CopyText8(name.CStr(), static_cast<char*>(out), 32);
            } catch (...) {
                rc = 0x80000001;
            }
            break;
        }
        case TALIQ_CMD_MODEL_NAME:
            if (out == nullptr) {
                rc = 0x80000002;
                break;
            }
            // This command needs no started library: it names the device type directly from id.
            CopyText8(DeviceTypeName(static_cast<KzDeviceType>(id)), static_cast<char*>(out), 32);
            break;
        case TALIQ_CMD_BUILD_DATE:
            if (out != nullptr) {
                *static_cast<int*>(out) = 0;
            }
            // text may be null; CopyText8 then writes nothing. Otherwise at most 126 bytes of the
            // date are copied.
            CopyText8(TaliqBuildDate(), text, 127);
            library.lastResult = 0;
            return 0;
        case TALIQ_CMD_COMPONENT_VERSION: {
            // "5.14" stays when the index is rejected, so the text still gets it while out gets 0
            // and the result is 0x80000002. With no started library, index 3 gives value 0 and the
            // text "0.00".
            char versionText[16] = "5.14";
            std::uint32_t value = 0;
            if (index >= 0 && index <= 2) {
                KzVersion part;
                // Indexes 0 to 2 all answer the same parsed "1.80".
                value = part.Parse("1.80");
            } else if (index == 3) {
                value = application != nullptr ? application->DeviceManagerVersion().Value() : 0;
            } else {
                rc = 0x80000002;
            }
            if (rc == 0) {
                ComponentVersionText(value, versionText);
            }
            if (out != nullptr) {
                *static_cast<std::uint32_t*>(out) = value;
            }
            if (text != nullptr) {
                // The whole text and its terminator are copied, at most 16 bytes.
                std::memcpy(text, versionText, std::strlen(versionText) + 1);
            }
            break;
        }
        default:
            // An unknown command answers -3 directly, without the result table, and leaves the
            // last result unchanged.
            return -3;
    }
    library.lastResult = static_cast<std::int32_t>(rc);
    return TaliqResultToPublic(rc);
}
