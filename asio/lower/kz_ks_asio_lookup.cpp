// KzKSASIO's look-up of the audio driver's filter: the first present audio
// device whose device description equals one of the texts (without regard to
// case), its first render interface, and that path with its "wave" reference
// turned into "global".
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "asio/lower/kz_ks_asio.h"
#include "platform/win32/device_database.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/system_info.h"

namespace {

// Room for the device description. The registry read is offered one byte less, so the last byte
// stays zero and the text is always terminated.
constexpr DWORD kDescriptionRoom = 256;
constexpr char kWave[] = "wave";
constexpr char kGlobal[] = "global";

// Picks cbSize by the program's word size. The same value is also given to the interface record in
// GetRenderInterfacePath.
DWORD DevInfoSize() {
    return KzKSASIOIs32BitProgram() ? KZ_SP_DEVINFO_DATA_SIZE_32 : KZ_SP_DEVINFO_DATA_SIZE_64;
}

// Walks the present devices that have audio interfaces, from index 0, until enumeration fails or
// one description matches without regard to case. The first match ends the walk. If its instance
// id cannot be read, the answer is empty and later devices with the same description are not
// tried.
std::optional<std::string> FindDeviceByDescription(const char* description) {
    HDEVINFO set = SetupDiGetClassDevsA(&KSCATEGORY_AUDIO, nullptr, nullptr,
                                        DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    for (DWORD index = 0; !found; ++index) {
        SP_DEVINFO_DATA info{};
        info.cbSize = DevInfoSize();
        if (!SetupDiEnumDeviceInfo(set, index, &info)) {
            break;
        }
        char text[kDescriptionRoom] = "";
        // A device whose description cannot be read or does not match is skipped. strnlen keeps
        // the view inside the buffer.
        if (!SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_DEVICEDESC, nullptr,
                                               reinterpret_cast<BYTE*>(text), sizeof text - 1,
                                               nullptr) ||
            !KzWinEqualNoCase(std::string_view(text, strnlen(text, sizeof text)), description)) {
            continue;
        }
        // The instance id, its size asked first.
        DWORD size = 0;
        // A first call with no buffer only reports the size needed in size. If size stays zero,
        // the device gives no answer.
        SetupDiGetDeviceInstanceIdA(set, &info, nullptr, 0, &size);
        if (size != 0) {
            // One extra zero byte keeps the id terminated whatever the reported size counts.
            std::vector<char> id(size + 1, '\0');
            if (SetupDiGetDeviceInstanceIdA(set, &info, id.data(), size, nullptr)) {
                found = std::string(id.data());
            }
        }
        break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// Asks for the render interfaces of that one device instance and returns the path of the first one
// only.
std::optional<std::string> GetRenderInterfacePath(const std::string& instanceId) {
    HDEVINFO set = SetupDiGetClassDevsA(&KSCATEGORY_RENDER, instanceId.c_str(), nullptr,
                                        DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<std::string> path;
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = DevInfoSize();
    DWORD size = 0;
    // If there is no interface at index 0, size stays zero and the size test below yields no path.
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &KSCATEGORY_RENDER, 0, &iface)) {
        SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &size, nullptr);
    }
    // The reported size must reach past the header, so at least one byte of path fits.
    if (size > offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath)) {
        std::vector<char> storage(size, '\0');
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
        // cbSize is the fixed header size for this word size, not the size of the whole buffer.
        detail->cbSize = KzKSASIOIs32BitProgram() ? KZ_SP_INTERFACE_DETAIL_SIZE_32
                                                  : KZ_SP_INTERFACE_DETAIL_SIZE_64;
        if (SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, size, nullptr, nullptr)) {
            // The bytes after the header bound the path, so the copy never reads past the buffer.
            const std::size_t room = size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
            path = std::string(detail->DevicePath, strnlen(detail->DevicePath, room));
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return path;
}

}  // namespace

// True only when the call succeeds and reports the process as running under WOW64. A failing call
// counts as not 32-bit.
bool KzKSASIOIs32BitProgram() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// A null or empty text is refused without searching. On any failure, filterPath_ and found_ are
// left as they were.
bool KzKSASIO::LookUp(const char* description) {
    if (description == nullptr || description[0] == '\0') {
        return false;
    }
    const auto instance = FindDeviceByDescription(description);
    auto path = instance ? GetRenderInterfacePath(*instance) : std::nullopt;
    if (!path) {
        return false;
    }
    // Only the exact lower-case reference is the wave filter's; another case
    // is a path of its own and is used as it stands.
    const std::size_t wave = sizeof kWave - 1;
    // The size test leaves at least one character before the suffix. For example, a path ending in
    // "#wave" becomes one ending in "#global", and only those last four characters change.
    if (path->size() > wave && path->compare(path->size() - wave, wave, kWave) == 0) {
        path->replace(path->size() - wave, wave, kGlobal);
    }
    // A path cut short would name another object: one that does not fit is no answer.
    if (path->size() >= KZ_KSASIO_PATH_ROOM) {
        return false;
    }
    // The copy includes the terminator. The release store comes after it, so a reader that sees
    // found_ through Found()'s acquire load sees the whole path.
    std::memcpy(filterPath_, path->c_str(), path->size() + 1);
    found_.store(true, std::memory_order_release);
    return true;
}

// Keeps up to 511 characters of the description and clears the list of names, so FindFilter falls
// back to the description. Once a filter is found, no new look-up runs and the path stays the
// same.
bool KzKSASIO::Init(const char* description) {
    std::lock_guard<std::mutex> hold(lookUpLock_);
    description_[0] = '\0';
    if (description != nullptr) {
        std::strncat(description_, description, sizeof description_ - 1);
    }
    count_ = 0;
    return Found() || LookUp(description_);
}

// Keeps at most ten names, and a negative count keeps none. A null entry becomes an empty name,
// which LookUp refuses. The lock is released before FindFilter, because FindFilter takes the same
// non-recursive mutex.
bool KzKSASIO::SetDeviceNames(const char* const* names, int count) {
    {
        std::lock_guard<std::mutex> hold(lookUpLock_);
        count_ = 0;
        for (int i = 0; names != nullptr && i < count && i < static_cast<int>(KZ_KSASIO_MAX_NAMES);
             ++i) {
            names_[count_][0] = '\0';
            if (names[i] != nullptr) {
                std::strncat(names_[count_], names[i], KZ_KSASIO_NAME_ROOM - 1);
            }
            ++count_;
        }
    }
    return FindFilter();
}

// Once found, returns true at once. Otherwise it tries the names in order, and the first that
// succeeds wins; with no names it tries the description.
bool KzKSASIO::FindFilter() {
    std::lock_guard<std::mutex> hold(lookUpLock_);
    if (Found()) {
        return true;
    }
    if (count_ == 0) {
        return LookUp(description_);
    }
    for (int i = 0; i < count_; ++i) {
        if (LookUp(names_[i])) {
            return true;
        }
    }
    return false;
}
