// KzWinAsioDrv: construction, init and the host calls that only ask or set
// (names, channels, rates, latencies, sizes, clocks, the control panel).
#include "asio/driver/kz_win_asio_drv.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/files/files.h"
#include "platform/module/module.h"
#include "platform/process/create_process.h"
#include "platform/win32/threads.h"

namespace {

// Room in the host's name and error fields; CopyField writes at most one byte less, followed by a
// terminator.
constexpr std::size_t kNameField = 32;
constexpr std::size_t kErrorField = 128;
constexpr DWORD kModulePathRoom = 1024;
constexpr int kDefaultSampleFormat = 17;  // ASIOSTInt24LSB

// The rates are compared exactly, so only these four are accepted or cached; 44100.5, for example,
// is refused.
bool IsOfferedRate(double rate) {
    return rate == 44100.0 || rate == 48000.0 || rate == 88200.0 || rate == 96000.0;
}

// Copies text into a host field of `room` bytes, always terminated.
void CopyField(char* field, std::size_t room, const std::string& text) {
    // Example: a 40-character name with room 32 keeps 31 characters and the terminator. room must
    // be at least 1.
    const std::size_t length = text.size() < room ? text.size() : room - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

}  // namespace

// The switch link gets this object as its driver before any thread exists, and the switch thread
// reaches the object only through that pointer. Two device names are passed when a second
// description is present, otherwise one.
KzWinAsioDrv::KzWinAsioDrv(const KzAsioBuildValues& build, IUnknown* outer)
    : CUnknown(build.driverName, outer), build_(build), stream_(build.inputs, build.outputs) {
    activeInputs_.reserve(build.inputs);
    activeOutputs_.reserve(build.outputs);
    switchLink_ = std::make_shared<KzAsioSwitchLink>();
    switchLink_->driver = this;
    const int names = build.descriptions[1] != nullptr ? 2 : 1;
    lower_.SetDeviceNames(build.descriptions, names);
}

KzWinAsioDrv::~KzWinAsioDrv() {
    // The host should have disposed its buffers; a thread still running is
    // stopped here, before anything it reads goes. One still inside the host's
    // callback after the wait is let go: it finds the link without its driver
    // when the callback returns and ends without touching this object.
    callbacks_ = nullptr;
    running_ = false;
    // This also answers false when an earlier stop left the thread running; its handle is still
    // open then.
    if (!StopBufferSwitchThread()) {
        {
            // The pointer is cleared under the link's lock, so the thread sees null the next time
            // it takes the lock, whether in its loop or after the host's callback returns.
            std::lock_guard<std::mutex> hold(switchLink_->lock);
            switchLink_->driver = nullptr;
        }
        if (switchThread_ != nullptr) {
            CloseHandle(switchThread_);
            switchThread_ = nullptr;
        }
    }
    // The task threads stop before their events close, because those threads wait on the handles.
    notifyTasks_.Stop();
    removalTasks_.Stop();
    notifyEvent_.Close();
    removalEvent_.Close();
}

CUnknown* KzWinAsioDrv::CreateInstance(IUnknown* outer, HRESULT* result) {
    *result = S_OK;
    // nothrow new makes a failed allocation return null instead of throwing, while *result is
    // still S_OK.
    return new (std::nothrow) KzWinAsioDrv(KzAsioThisBuild(), outer);
}

HRESULT KzWinAsioDrv::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    // The build's class id is also the interface id of IASIO.
    if (KzEqualGuid(iid, build_.clsid)) {
        *object = static_cast<IASIO*>(this);
        // The interface handed out is counted here, as COM requires of a successful query. Any
        // other id goes to CUnknown's own lookup.
        NonDelegatingAddRef();
        return S_OK;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

ASIOBool KzWinAsioDrv::init(void* /*sysHandle*/) {
    // The open-failure text is set first, so every early false leaves it for getErrorMessage. A
    // successful init does not clear it.
    errorText_ = KZ_ASIO_OPEN_FAILURE;
    std::uint32_t probe = 0;
    if (!lower_.Open(&probe)) {
        return ASIOFalse;  // no device, or another host holds the buffers
    }
    // The events are created only once and the task threads start only when not running, so a
    // repeated init reuses them. RegisterCallback with the same callback and this object only
    // re-enables the existing entry.
    if (!notifyEvent_.Get() && !notifyEvent_.Create(false)) {
        return ASIOFalse;
    }
    if (!lower_.SetNotifyEvent(notifyEvent_.Get())) {
        return ASIOFalse;
    }
    notifyTasks_.SetNotificationEvent(notifyEvent_.Get());
    notifyTasks_.RegisterCallback(true, &KzWinAsioDrv::OnDriverNotify, this);
    if (!notifyTasks_.IsRunning()) {
        notifyTasks_.Start(THREAD_PRIORITY_NORMAL, 0);
    }
    if (!removalEvent_.Get() && !removalEvent_.Create(false)) {
        return ASIOFalse;
    }
    if (!lower_.SetRemovalEvent(removalEvent_.Get())) {
        return ASIOFalse;
    }
    removalTasks_.SetNotificationEvent(removalEvent_.Get());
    removalTasks_.RegisterCallback(true, &KzWinAsioDrv::OnDeviceRemoved, this);
    if (!removalTasks_.IsRunning()) {
        removalTasks_.Start(THREAD_PRIORITY_NORMAL, 0);
    }
    // Fills the rate cache from the driver when it is still empty.
    getSampleRate(nullptr);

    char path[kModulePathRoom] = "";
    // A null module gives the host executable's path, and only the part after the last backslash
    // is kept; C:\Apps\Host.exe becomes Host.exe. A length of zero leaves the name empty.
    const DWORD length = GetModuleFileNameA(nullptr, path, kModulePathRoom);
    std::string image(path, length < kModulePathRoom ? length : kModulePathRoom - 1);
    const std::size_t slash = image.rfind('\\');
    clientName_ = slash == std::string::npos ? image : image.substr(slash + 1);
    lower_.SetClientName(clientName_.c_str());

    // The first preference's answer serves as the default for AllHosts, whose own answer is
    // discarded.
    const int format = ReadHostPref("HostDefaultSampleFormat", kDefaultSampleFormat);
    ReadHostPref("AllHosts", format);
    return ASIOTrue;
}

void KzWinAsioDrv::getDriverName(char* name) {
    if (name != nullptr) {
        CopyField(name, kNameField, build_.driverName);
    }
}

void KzWinAsioDrv::getErrorMessage(char* text) {
    if (text != nullptr) {
        CopyField(text, kErrorField, errorText_);
    }
}

ASIOError KzWinAsioDrv::getChannels(std::int32_t* inputs, std::int32_t* outputs) {
    if (inputs != nullptr) {
        *inputs = static_cast<std::int32_t>(build_.inputs);
    }
    if (outputs != nullptr) {
        *outputs = static_cast<std::int32_t>(build_.outputs);
    }
    return ASE_OK;
}

ASIOError KzWinAsioDrv::getLatencies(std::int32_t* input, std::int32_t* output) {
    std::uint32_t in = 0;
    std::uint32_t out = 0;
    if (!lower_.GetLatencies(&in, &out)) {
        return ASE_NotPresent;
    }
    if (input != nullptr) {
        *input = static_cast<std::int32_t>(in);
    }
    if (output != nullptr) {
        *output = static_cast<std::int32_t>(out);
    }
    return ASE_OK;
}

ASIOError KzWinAsioDrv::getBufferSize(std::int32_t* minSize, std::int32_t* maxSize,
                                      std::int32_t* preferredSize, std::int32_t* granularity) {
    std::uint32_t sizes[3] = {};
    // The driver answers in min, max and preferred order. A null host pointer is skipped.
    if (!lower_.GetBufferSizes(&sizes[0], &sizes[1], &sizes[2])) {
        return ASE_NotPresent;
    }
    std::int32_t* const outputs[] = {minSize, maxSize, preferredSize};
    for (int i = 0; i < 3; ++i) {
        if (outputs[i] != nullptr) {
            *outputs[i] = static_cast<std::int32_t>(sizes[i]);
        }
    }
    if (granularity != nullptr) {
        *granularity = -1;  // powers of two
    }
    return ASE_OK;
}

ASIOError KzWinAsioDrv::canSampleRate(ASIOSampleRate rate) {
    return IsOfferedRate(rate) ? ASE_OK : ASE_NoClock;
}

ASIOError KzWinAsioDrv::getSampleRate(ASIOSampleRate* rate) {
    // A zero cache means the rate is unknown, so the driver's current format is asked. Only an
    // offered rate is stored; a driver at 32000 Hz leaves the cache at 0, and the host then
    // receives 0.
    double value = sampleRate_.load();
    if (value == 0.0) {
        std::uint32_t driverRate = 0;
        std::uint32_t bits = 0;
        if (!lower_.GetFormat(&driverRate, &bits)) {
            return ASE_NotPresent;
        }
        value = driverRate;
    }
    if (IsOfferedRate(value)) {
        sampleRate_ = value;
    }
    if (rate != nullptr) {
        *rate = sampleRate_.load();
    }
    return ASE_OK;
}

ASIOError KzWinAsioDrv::setSampleRate(ASIOSampleRate rate) {
    if (!IsOfferedRate(rate)) {
        return ASE_NoClock;
    }
    // After a reset the cache is empty: ask the driver first, so that a host
    // answering the reset by setting the rate it already has sends nothing
    // (a request would post another reset, and so on for ever).
    if (sampleRate_.load() == 0.0) {
        getSampleRate(nullptr);
    }
    if (rate == sampleRate_.load()) {
        return ASE_OK;
    }
    if (!lower_.SetSampleRate(static_cast<std::uint32_t>(rate))) {
        return ASE_NoClock;
    }
    sampleRate_ = rate;
    // The flag is ORed into the next bufferSwitchTimeInfo call and cleared after that call
    // returns.
    StoreTimeFlags(kSampleRateChanged);
    // callbacks_ is set only between createBuffers and disposeBuffers, so the host hears of the
    // change only while buffers exist. The call runs on the caller's thread.
    ASIOCallbacks* callbacks = callbacks_.load();
    if (callbacks != nullptr && callbacks->sampleRateDidChange != nullptr) {
        callbacks->sampleRateDidChange(rate);
    }
    return ASE_OK;
}

ASIOError KzWinAsioDrv::getClockSources(ASIOClockSource* clocks, std::int32_t* count) {
    if (clocks == nullptr || count == nullptr) {
        return ASE_InvalidParameter;
    }
    // One source, written only when the host's array has room for it.
    if (*count >= 1) {
        clocks[0].index = 0;
        clocks[0].associatedChannel = -1;
        clocks[0].associatedGroup = -1;
        clocks[0].isCurrentSource = ASIOTrue;
        CopyField(clocks[0].name, sizeof clocks[0].name, "Internal");
    }
    *count = 1;
    return ASE_OK;
}

ASIOError KzWinAsioDrv::setClockSource(std::int32_t reference) {
    if (reference != 0) {
        return ASE_NotPresent;
    }
    // Only source 0 exists, and choosing it still raises kClockSourceChanged for the next
    // time-info switch.
    StoreTimeFlags(kClockSourceChanged);
    return ASE_OK;
}

ASIOError KzWinAsioDrv::getSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) {
    // The switch thread writes both values, and they are loaded separately here. The double is
    // truncated to whole samples and split into 32-bit halves; 2^32 + 5 samples give hi 1 and lo
    // 5.
    const auto samples = static_cast<std::uint64_t>(samplePosition_.load());
    if (position != nullptr) {
        position->hi = static_cast<std::uint32_t>(samples >> 32);
        position->lo = static_cast<std::uint32_t>(samples);
    }
    if (stamp != nullptr) {
        const std::uint64_t nanoseconds = timeStamp_.load();
        stamp->hi = static_cast<std::uint32_t>(nanoseconds >> 32);
        stamp->lo = static_cast<std::uint32_t>(nanoseconds);
    }
    return ASE_OK;
}

ASIOSampleType KzWinAsioDrv::WordSizeToSampleType(std::uint32_t bits) {
    switch (bits) {
        case 16:
            return ASIOSTInt16LSB;
        case 24:
            return ASIOSTInt24LSB;
        case 32:
            return ASIOSTInt32LSB;
        default:
            // Any other word size gives 0.
            return 0;
    }
}

std::string KzWinAsioDrv::ComposeChannelName(bool input, std::int32_t channel) const {
    const KzAsioChannelNames& names = *build_.names;
    std::string upper = clientName_;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // A host whose executable name starts with SONAR, in any case, gets pair names. Channel 5
    // reads entry 4 of the pair table and, with numbering, gets the suffix 5-6. Other hosts get
    // the mono entry; with numbering, channel 2 gets the suffix 3. The channel must be in range,
    // and getChannelInfo checks that before calling.
    if (upper.rfind("SONAR", 0) == 0) {
        const std::int32_t even = channel & ~1;
        std::string text = (input ? names.inputPair : names.outputPair)[even];
        if (names.pairNumbers) {
            text += " " + std::to_string(even + 1) + "-" + std::to_string(even + 2);
        }
        return text;
    }
    std::string text = (input ? names.inputMono : names.outputMono)[channel];
    if (names.monoNumbers) {
        text += " " + std::to_string(channel + 1);
    }
    return text;
}

ASIOError KzWinAsioDrv::getChannelInfo(ASIOChannelInfo* info) {
    if (info == nullptr || info->channel < 0) {
        return ASE_InvalidParameter;
    }
    const bool input = info->isInput != ASIOFalse;
    const auto limit = static_cast<std::int32_t>(input ? build_.inputs : build_.outputs);
    if (info->channel >= limit) {
        return ASE_InvalidParameter;
    }
    std::uint32_t rate = 0;
    std::uint32_t bits = 0;
    // The format is asked of the driver on each call. Word sizes other than 16, 24 and 32 are
    // reported as a hardware malfunction.
    if (!lower_.GetFormat(&rate, &bits)) {
        return ASE_NotPresent;
    }
    switch (bits) {
        case 16:
            info->type = ASIOSTInt16LSB;
            break;
        case 24:
            info->type = ASIOSTInt24LSB;
            break;
        case 32:
            info->type = ASIOSTFloat32LSB;
            break;
        default:
            return ASE_HWMalfunction;
    }
    // A channel is active when createBuffers recorded it for the same direction; the list is empty
    // before the first createBuffers.
    const std::vector<std::int32_t>& active = input ? activeInputs_ : activeOutputs_;
    info->isActive = ASIOFalse;
    for (std::int32_t channel : active) {
        if (channel == info->channel) {
            info->isActive = ASIOTrue;
        }
    }
    // Inputs 0 and 1 form group 1 and higher inputs form group 2; every output is in group 0.
    info->channelGroup = input ? (info->channel < 2 ? 1 : 2) : 0;
    CopyField(info->name, sizeof info->name, ComposeChannelName(input, info->channel));
    return ASE_OK;
}

ASIOError KzWinAsioDrv::future(std::int32_t selector, void* /*opt*/) {
    // Only time-info support is affirmed. The listed time-code and monitor selectors answer not
    // present, and any other selector is invalid.
    switch (selector) {
        case kAsioCanTimeInfo:
            return ASE_SUCCESS;
        case kAsioEnableTimeCodeRead:
        case kAsioDisableTimeCodeRead:
        case kAsioSetInputMonitor:
        case kAsioCanInputMonitor:
        case kAsioCanTimeCode:
            return ASE_NotPresent;
        default:
            return ASE_InvalidParameter;
    }
}

ASIOError KzWinAsioDrv::controlPanel() {
    // The helper is started by its full path in the system folder, never
    // found by a search that another folder could answer first.
    char windows[MAX_PATH] = "";
    const UINT length = GetWindowsDirectoryA(windows, sizeof windows);
    if (length == 0 || length >= sizeof windows) {
        return ASE_NotPresent;
    }
    char program[MAX_PATH + 32] = "";
    char commandLine[2 * MAX_PATH + 96] = "";
    const int programLength =
        std::snprintf(program, sizeof program, "%s\\System32\\rundll32.exe", windows);
    const int lineLength =
        std::snprintf(commandLine, sizeof commandLine,
                      "\"%s\" shell32.dll,Control_RunDLL KzDriverControlPanel.cpl,0,%u", program,
                      static_cast<unsigned>(build_.controlPanelProductId));
    // An snprintf result at or above the buffer size means the text was cut, so no process is
    // started then.
    if (programLength < 0 || programLength >= static_cast<int>(sizeof program) || lineLength < 0 ||
        lineLength >= static_cast<int>(sizeof commandLine)) {
        return ASE_NotPresent;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return ASE_NotPresent;
    }
    // The child runs on its own: both handles are closed at once and nothing waits for it.
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return ASE_OK;
}
