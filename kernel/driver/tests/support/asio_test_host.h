// A stand-in for the user-mode ASIO driver in a simulated 32- or 64-bit process: it sends the
// requests of KSPROPSETID_KzAsio in its word size's layout, owns the three events it hands the
// driver, and reads the channel buffers through the addresses the driver mapped for it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/io/device_object.h"
#include "platform/io/process.h"
#include "platform/streamclass/ks_client.h"
#include "platform/win32/sync.h"
#include "shared/kz_asio_protocol.h"
#include "shared/kz_property_sets.h"

struct KzAsioTestReply {
    NTSTATUS status = STATUS_SUCCESS;
    ULONG bytes = 0;
    std::vector<std::uint8_t> data;

    std::uint32_t Word(std::uint32_t index) const {
        std::uint32_t v = 0;
        std::memcpy(&v, data.data() + 4 * index, sizeof(v));
        return v;
    }
    std::int32_t Status() const {
        std::int32_t v = 0;
        std::memcpy(&v, data.data() + KZASIO_STATUS_OFFSET, sizeof(v));
        return v;
    }
};

class KzAsioTestHost {
  public:
    KzAsioTestHost(PDEVICE_OBJECT filter, unsigned wordSize)
        : filter_(filter), process_(std::make_unique<KzProcess>(u"asiohost.exe", wordSize)) {
        KzProcessScope scope(process_.get());
        bufferEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        notifyEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        removalEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }

    bool Is32() const { return process_->WordSize() == 32; }
    KzProcess* Process() const { return process_.get(); }
    // The process exits: its handles close and its mappings go.
    void Exit() { process_.reset(); }

    // A request of `id` with `params` placed from offset 24 (the reply of the word size, or
    // `replyBytes` when given).
    KzAsioTestReply Send(std::uint32_t id, const std::vector<std::uint8_t>& params = {},
                         ULONG replyBytes = 0) {
        std::vector<std::uint8_t> request(KZASIO_REQUEST_BYTES + params.size(), 0);
        const KSPROPERTY property{KSPROPSETID_KzAsio, id, KSPROPERTY_TYPE_GET};
        std::memcpy(request.data(), &property, sizeof(property));
        if (!params.empty()) {
            std::memcpy(request.data() + KZASIO_REQUEST_BYTES, params.data(), params.size());
        }
        if (replyBytes == 0) {
            replyBytes = Is32() ? KZASIO_REPLY_BYTES32 : KZASIO_REPLY_BYTES64;
        }
        KzAsioTestReply reply;
        reply.data.assign(replyBytes, 0xEE);
        KzProcessScope scope(process_.get());
        reply.status =
            KzKsFilterProperty(filter_, request.data(), static_cast<ULONG>(request.size()),
                               reply.data.data(), replyBytes, &reply.bytes);
        return reply;
    }
    KzAsioTestReply SendU32(std::uint32_t id, std::uint32_t value) { return Send(id, U32(value)); }

    // A handle or user address in the caller's layout.
    std::vector<std::uint8_t> Handle(HANDLE handle) const {
        const auto value = reinterpret_cast<std::uint64_t>(handle);
        std::vector<std::uint8_t> bytes(Is32() ? 4 : 8);
        std::memcpy(bytes.data(), &value, bytes.size());
        return bytes;
    }
    static std::vector<std::uint8_t> U32(std::uint32_t value) {
        std::vector<std::uint8_t> bytes(4);
        std::memcpy(bytes.data(), &value, 4);
        return bytes;
    }

    KzAsioTestReply SetEvents() {
        Send(KSPROPERTY_KZASIO_SET_REMOVAL_EVENT, Handle(removalEvent_));
        return Send(KSPROPERTY_KZASIO_SET_NOTIFY_EVENT, Handle(notifyEvent_));
    }

    KzAsioTestReply CreateBuffers(std::uint32_t total, std::uint32_t frames) {
        std::vector<std::uint8_t> params = Handle(bufferEvent_);
        for (std::uint32_t v : {total, 0u, frames}) {
            const std::vector<std::uint8_t> word = U32(v);
            params.insert(params.end(), word.begin(), word.end());
        }
        KzAsioTestReply reply = Send(KSPROPERTY_KZASIO_CREATE_BUFFERS, params);
        channels_.clear();
        if (NT_SUCCESS(reply.status) && reply.Status() == KZASIO_STATUS_OK) {
            halfBytes_ = reply.Word(0);
            const std::uint32_t area = Is32() ? KZASIO_AREA_OFFSET32 : KZASIO_AREA_OFFSET64;
            for (std::uint32_t c = 0; c < total; ++c) {
                std::uint64_t address = 0;
                std::memcpy(&address, reply.data.data() + area + c * (Is32() ? 4 : 8),
                            Is32() ? 4 : 8);
                channels_.push_back(reinterpret_cast<std::uint8_t*>(address));
            }
        }
        return reply;
    }

    // The client's view of its buffers.
    std::uint8_t* Half(std::uint32_t channel, std::uint32_t half) const {
        return channels_[channel] + half * halfBytes_;
    }
    std::uint32_t CurrentHalf() const { return channels_[0][KzAsioTrailerOffset(halfBytes_)] & 1u; }
    std::uint32_t HalfBytes() const { return halfBytes_; }
    std::size_t Channels() const { return channels_.size(); }

    // True when the event was signalled (an auto-reset event: the wait takes the signal).
    bool Signalled(HANDLE event) {
        KzProcessScope scope(process_.get());
        return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    }
    HANDLE BufferEvent() const { return bufferEvent_; }
    HANDLE NotifyEvent() const { return notifyEvent_; }
    HANDLE RemovalEvent() const { return removalEvent_; }

  private:
    PDEVICE_OBJECT filter_;
    std::unique_ptr<KzProcess> process_;
    HANDLE bufferEvent_ = nullptr;
    HANDLE notifyEvent_ = nullptr;
    HANDLE removalEvent_ = nullptr;
    std::vector<std::uint8_t*> channels_;
    std::uint32_t halfBytes_ = 0;
};
