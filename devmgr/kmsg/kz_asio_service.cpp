// The ASIO settings service.
#include "devmgr/kmsg/kz_asio_service.h"

#include <cstring>
#include <vector>

#include "devmgr/manager/kz_filter_lookup.h"
#include "devmgr/support/kzdm_records.h"
#include "platform/win32/device_io.h"
#include "shared/kz_asio_protocol.h"
#include "shared/kz_property_sets.h"
#include "shared/kz_user_results.h"

// A null description becomes empty, and a longer one is cut to KZ_ASIO_NAME_MAX (127) characters
// before any lookup uses it. The constructor only records whether a filter was found; the four
// values are stored and nothing here reads them.
KzASIOSvcImpl::KzASIOSvcImpl(const char* description, std::uint32_t a, std::uint32_t b,
                             std::uint32_t c, std::uint32_t d)
    : description_(description == nullptr ? ""
                                          : std::string(description).substr(0, KZ_ASIO_NAME_MAX)),
      values_{a, b, c, d} {
    char path[KZ_FILTER_PATH_ROOM] = "";
    // The found path is thrown away here; Request looks the filter up again each time.
    connected_.store(FindFilterPathByDescription(description_.c_str(), path));
}

bool KzASIOSvcImpl::Request(std::uint32_t id, const std::uint32_t* parameter, Answer* answer) {
    char path[KZ_FILTER_PATH_ROOM] = "";
    // Each request refreshes connected_, so Connected() reports the result of the latest lookup,
    // not the one made at construction.
    connected_.store(FindFilterPathByDescription(description_.c_str(), path));
    if (!connected_.load()) {
        return false;
    }
    const bool is32 = KzDMIs32BitProgram();
    std::uint8_t request[KZASIO_PARAMETER_REQUEST_BYTES] = {};
    const KSPROPERTY property{KSPROPSETID_KzAsio, id, KSPROPERTY_TYPE_GET};
    std::memcpy(request, &property, sizeof property);
    // Without a parameter, only the shorter request is sent. With one, the u32 goes at
    // KZASIO_PARAM_OFFSET, after the KSPROPERTY header copied to the front.
    std::uint32_t requestBytes = KZASIO_REQUEST_BYTES;
    if (parameter != nullptr) {
        std::memcpy(request + KZASIO_PARAM_OFFSET, parameter, sizeof *parameter);
        requestBytes = KZASIO_PARAMETER_REQUEST_BYTES;
    }
    const std::uint32_t replyBytes = is32 ? KZASIO_REPLY_BYTES32 : KZASIO_REPLY_BYTES64;
    std::vector<std::uint8_t> reply(replyBytes, 0);
    // The status word goes as the caller's own (0): the driver writes it where it refuses, and
    // leaves it where the request's success says everything (the re-amp switch).
    HANDLE filter = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (filter == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD returned = 0;
    const BOOL done = DeviceIoControl(filter, IOCTL_KS_PROPERTY, request, requestBytes,
                                      reply.data(), replyBytes, &returned, nullptr);
    // The handle is closed before the reply is examined, so no request keeps the filter open.
    CloseHandle(filter);
    const std::uint32_t area = is32 ? KZASIO_AREA_OFFSET32 : KZASIO_AREA_OFFSET64;
    // Rejecting returned below area keeps returned - area from wrapping around. Rejecting returned
    // above replyBytes keeps the name read inside the reply vector.
    if (!done || returned < area || returned > replyBytes) {
        return false;
    }
    std::int32_t status;
    std::memcpy(&status, reply.data() + KZASIO_STATUS_OFFSET, sizeof status);
    if (status != KZASIO_STATUS_OK) {
        return false;
    }
    // Words the driver did not write read as zero, because the reply vector starts zero-filled.
    std::memcpy(answer->words, reply.data(), sizeof answer->words);
    const auto* text = reinterpret_cast<const char*>(reply.data() + area);
    // The name is bounded by both the returned bytes and 127 characters. For example, if returned
    // is area + 10, strnlen looks at no more than 10 bytes and stops at the first NUL before that.
    const std::uint32_t room =
        returned - area < KZ_ASIO_NAME_MAX ? returned - area : KZ_ASIO_NAME_MAX;
    answer->name.assign(text, strnlen(text, room));
    return true;
}

std::uint32_t KzASIOSvcImpl::GetAsioClientName(char* buffer, std::uint32_t size) {
    if (buffer == nullptr || size < KZ_ASIO_NAME_ROOM) {
        return KZ_E_BUFFER_TOO_SMALL;
    }
    Answer answer;
    if (!Request(KSPROPERTY_KZASIO_GET_CLIENT_NAME, nullptr, &answer)) {
        return KZ_E_SERVICE_FAILED;
    }
    // The name holds at most 127 characters, so with its terminator it needs 128 bytes, and the
    // size check above guarantees at least 129.
    std::memcpy(buffer, answer.name.c_str(), answer.name.size() + 1);
    return 0;
}

// Both requests must succeed before anything is written. They are sent even when an output pointer
// is null; bits comes from word 1 of the format answer and the buffer size from word 2 of the
// settings answer.
std::uint32_t KzASIOSvcImpl::GetAsioPreferedFormat(std::uint32_t* bits, std::uint32_t* bufferSize) {
    Answer settings;
    Answer format;
    if (!Request(KSPROPERTY_KZASIO_GET_BUFFER_SETTINGS, nullptr, &settings) ||
        !Request(KSPROPERTY_KZASIO_GET_FORMAT, nullptr, &format)) {
        return KZ_E_SERVICE_FAILED;
    }
    if (bits != nullptr) {
        *bits = format.words[1];
    }
    if (bufferSize != nullptr) {
        *bufferSize = settings.words[2];
    }
    return 0;
}

std::uint32_t KzASIOSvcImpl::SetAsioPreferedFormat(std::uint32_t bits, std::uint32_t bufferSize) {
    Answer answer;
    // The word size goes first; if the driver refuses it, the buffer size is never sent, and a
    // failure can leave the word size changed.
    if (!Request(KSPROPERTY_KZASIO_SET_WORD_SIZE, &bits, &answer) ||
        !Request(KSPROPERTY_KZASIO_SET_PREFERRED_BUFFER_SIZE, &bufferSize, &answer)) {
        return KZ_E_SERVICE_FAILED;
    }
    return 0;
}

std::uint32_t KzASIOSvcImpl::SetReampMode(bool on) {
    Answer answer;
    return Request(on ? KSPROPERTY_KZASIO_REAMP_ON : KSPROPERTY_KZASIO_REAMP_OFF, nullptr, &answer)
               ? 0
               : KZ_E_SERVICE_FAILED;
}
