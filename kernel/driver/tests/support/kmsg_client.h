// A user program's connection to one of the driver's kernel-message channels, through the
// filter's property set as the program sends it: open (three events and a shared buffer mapped
// into the program), start, stop, send and close, and the buffer hand-over (event 2 set, then
// event 0 for data or event 1 for none).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/io/device_object.h"
#include "platform/io/process.h"
#include "platform/kernel/machine_wait.h"
#include "platform/streamclass/ks_client.h"
#include "platform/win32/sync.h"
#include "shared/kz_kmsg_channel.h"

class KzKMsgClient {
  public:
    enum class HandOver { Data, NoData, TimedOut };

    KzKMsgClient(KzProcess* process, PDEVICE_OBJECT filter, const GUID& set)
        : process_(process), filter_(filter), set_(set) {
        KzProcessScope scope(process_);
        for (HANDLE& event : events_) {
            event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        }
    }
    ~KzKMsgClient() {
        KzProcessScope scope(process_);
        for (HANDLE event : events_) {
            CloseHandle(event);
        }
    }
    KzKMsgClient(const KzKMsgClient&) = delete;
    KzKMsgClient& operator=(const KzKMsgClient&) = delete;

    bool Is32() const { return process_->WordSize() == 32; }

    // The property's status; the reply's status word in *replyStatus.
    NTSTATUS Open(std::uint32_t bufferSize, std::int32_t* replyStatus = nullptr) {
        auto request = Request(KSPROPERTY_KZMSG_OPEN, Is32() ? 40 : KZ_KMSG_OPEN_REQUEST_BYTES64);
        for (int i = 0; i < 3; ++i) {
            const auto handle = reinterpret_cast<std::uint64_t>(events_[i]);
            if (Is32()) {
                Put(request, 24 + 4 * i, static_cast<std::uint32_t>(handle));
            } else {
                Put(request, 24 + 8 * i, handle);
            }
        }
        Put(request, Is32() ? 36 : 48, bufferSize);
        const NTSTATUS status = Call(request, replyStatus);
        view_ = nullptr;
        if (NT_SUCCESS(status)) {
            std::uint64_t address = 0;
            std::memcpy(&address, reply_.data() + (Is32() ? 36 : 40), Is32() ? 4 : 8);
            view_ = reinterpret_cast<std::uint8_t*>(address);
        }
        return status;
    }
    // START, STOP or CLOSE: the reply's status word (-1 when the property failed).
    std::int32_t Command(ULONG id) {
        std::int32_t status = -1;
        auto request = Request(id, sizeof(KSPROPERTY));
        Call(request, &status);
        return status;
    }
    std::int32_t Send(const std::vector<std::uint8_t>& bytes) {
        auto request = Request(KSPROPERTY_KZMSG_SEND, KZ_KMSG_REQUEST_DATA_OFFSET + bytes.size());
        Put(request, 24, static_cast<std::uint32_t>(bytes.size()));
        if (!bytes.empty()) {
            std::memcpy(request.data() + KZ_KMSG_REQUEST_DATA_OFFSET, bytes.data(), bytes.size());
        }
        std::int32_t status = -1;
        Call(request, &status);
        return status;
    }
    std::int32_t SendText(const char* text) {
        return Send(std::vector<std::uint8_t>(text, text + std::strlen(text)));
    }

    // Sets event 2 and lets the machine run until the driver answers on event 0 or 1.
    HandOver Exchange(ULONG timeoutMs = 10000) {
        Ask();
        return Await(timeoutMs);
    }
    // The two halves of an exchange: the program asks for the buffer (event 2) and, maybe
    // after other requests, waits for the driver's answer.
    void Ask() {
        KzProcessScope scope(process_);
        SetEvent(events_[2]);
    }
    HandOver Await(ULONG timeoutMs = 10000) {
        KzProcessScope scope(process_);
        HandOver answer = HandOver::TimedOut;
        KzRunUntil(
            [&] {
                if (WaitForSingleObject(events_[0], 0) == WAIT_OBJECT_0) {
                    answer = HandOver::Data;
                } else if (WaitForSingleObject(events_[1], 0) == WAIT_OBJECT_0) {
                    answer = HandOver::NoData;
                }
                return answer != HandOver::TimedOut;
            },
            timeoutMs);
        return answer;
    }

    // The shared buffer as the program sees it.
    std::uint8_t* View() const { return view_; }
    std::uint32_t Count() const {
        std::uint32_t count = 0;
        std::memcpy(&count, view_, sizeof(count));
        return count;
    }
    std::vector<std::uint8_t> Payload() const {
        return std::vector<std::uint8_t>(view_ + 4, view_ + 4 + Count());
    }

  private:
    std::vector<std::uint8_t> Request(ULONG id, std::size_t size) const {
        std::vector<std::uint8_t> request(size, 0);
        KSPROPERTY property{set_, id, KSPROPERTY_TYPE_GET};
        std::memcpy(request.data(), &property, sizeof(property));
        return request;
    }
    template <typename T>
    static void Put(std::vector<std::uint8_t>& request, std::size_t offset, T value) {
        std::memcpy(request.data() + offset, &value, sizeof(value));
    }
    NTSTATUS Call(std::vector<std::uint8_t>& request, std::int32_t* replyStatus) {
        KzProcessScope scope(process_);
        reply_.assign(Is32() ? KZ_KMSG_REPLY_BYTES32 : KZ_KMSG_REPLY_BYTES64, 0);
        ULONG returned = 0;
        const NTSTATUS status =
            KzKsFilterProperty(filter_, request.data(), static_cast<ULONG>(request.size()),
                               reply_.data(), static_cast<ULONG>(reply_.size()), &returned);
        if (replyStatus != nullptr) {
            std::memcpy(replyStatus, reply_.data() + 32, sizeof(*replyStatus));
        }
        return status;
    }

    KzProcess* process_;
    PDEVICE_OBJECT filter_;
    GUID set_;
    HANDLE events_[3] = {};
    std::vector<std::uint8_t> reply_;
    std::uint8_t* view_ = nullptr;
};
