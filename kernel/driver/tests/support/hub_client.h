// A program that holds a client-hub connection (KSPROPSETID_KzDriverMessage) as the maker's
// applications do: its own process of 32 or 64 bits, three events, the buffer the driver maps
// into it, and the requests of ids 12 to 18 laid out by its word size. Requests go to a hub
// directly or, with a filter device, through the stream class.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/driver/hub/kz_client_hub.h"
#include "platform/io/device_object.h"
#include "platform/io/process.h"
#include "platform/streamclass/ks_client.h"
#include "platform/win32/sync.h"
#include "shared/kz_driver_message.h"
#include "shared/kz_property_sets.h"

// What one request produced: the property's NTSTATUS, the byte count the driver reported, and the
// raw reply buffer the accessors read from.
struct HubReply {
    NTSTATUS status = STATUS_SUCCESS;
    ULONG bytes = 0;
    std::vector<std::uint8_t> data;
    // The reply's own status word sits at byte 32, apart from the NTSTATUS of the property call
    // itself.
    std::int32_t Status() const { return At<std::int32_t>(32); }
    std::uint32_t Value() const { return At<std::uint32_t>(0); }
    template <typename T>
    T At(std::size_t offset) const {
        // memcpy lets the value be read at any offset, whatever the alignment of the byte buffer.
        T value;
        std::memcpy(&value, data.data() + offset, sizeof(value));
        return value;
    }
};

// One parameter of a driver message.
using HubParam = std::vector<std::uint8_t>;
// Copies the value's bytes as they lie in memory, so a uint8_t gives one byte and a uint64_t gives
// eight.
template <typename T>
HubParam AsParam(T value) {
    HubParam bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
}

// Layout: id, parameter count, then for each parameter a 4-byte size and its bytes. For example,
// id 7 with params {uint8 5} packs to 13 bytes: 7, 1, 1, 5.
inline std::vector<std::uint8_t> PackDriverMessage(std::uint32_t id,
                                                   const std::vector<HubParam>& params) {
    std::vector<std::uint8_t> message(8);
    const auto count = static_cast<std::uint32_t>(params.size());
    std::memcpy(message.data(), &id, 4);
    std::memcpy(message.data() + 4, &count, 4);
    for (const HubParam& p : params) {
        const auto size = static_cast<std::uint32_t>(p.size());
        const auto at = message.size();
        message.resize(at + 4 + p.size());
        std::memcpy(message.data() + at, &size, 4);
        std::memcpy(message.data() + at + 4, p.data(), p.size());
    }
    return message;
}

// Stands for one client program. Call Open before the other requests: it sets the mapped buffer
// and serial that Packed and the buffer readers depend on.
class HubProgram {
  public:
    // The events are created inside the program's process scope, so their handles belong to that
    // process, as the handles sent by Open must.
    HubProgram(unsigned wordSize, KzClientId clientId)
        : process_(std::make_unique<KzProcess>(u"client.exe", wordSize)), clientId_(clientId) {
        KzProcessScope scope(process_.get());
        for (HANDLE& event : events_) {
            event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        }
    }
    bool Is32() const { return process_->WordSize() == 32; }
    KzProcess* Process() const { return process_.get(); }
    std::uint32_t Serial() const { return serial_; }
    // The serial its driver messages name as their sender (another program's, to try it).
    void NameSender(std::uint32_t serial) { serial_ = serial; }
    std::uint8_t* Buffer() const { return buffer_; }
    // The fixed bytes in front of each record's posted message, which depend on the program's word
    // size.
    std::uint32_t Header() const {
        return Is32() ? KZ_HUB_RECORD_HEADER32 : KZ_HUB_RECORD_HEADER64;
    }

    // Requests go to this hub, or (when null) to the filter.
    void UseHub(KzClientHub* hub) { hub_ = hub; }
    void UseFilter(PDEVICE_OBJECT filter) { filter_ = filter; }

    HubReply Send(ULONG id, const std::vector<std::uint8_t>& payload = {},
                  std::uint32_t replySize = 0) const {
        // The first 24 bytes hold the KSPROPERTY (set, id, GET flag); the payload follows it.
        std::vector<std::uint8_t> request(24 + payload.size(), 0);
        const KSPROPERTY property{KSPROPSETID_KzDriverMessage, id, KSPROPERTY_TYPE_GET};
        std::memcpy(request.data(), &property, sizeof(property));
        if (!payload.empty()) {
            std::memcpy(request.data() + 24, payload.data(), payload.size());
        }
        HubReply reply;
        // The reply buffer is filled with 0xEE, so bytes the driver did not write stand out. A
        // nonzero replySize overrides the default size for the word width.
        reply.data.assign(replySize != 0 ? replySize
                          : Is32()       ? KZ_KMSG_REPLY_BYTES32
                                         : KZ_KMSG_REPLY_BYTES64,
                          0xEE);
        // The scope makes the call run as this program's process, as it would if the program sent
        // it itself.
        KzProcessScope scope(process_.get());
        if (hub_ != nullptr) {
            STREAM_PROPERTY_DESCRIPTOR info{};
            info.PropertyInputSize = static_cast<ULONG>(request.size());
            info.Property = request.data();
            info.PropertyOutputSize = static_cast<ULONG>(reply.data.size());
            info.PropertyInfo = reply.data.data();
            HW_STREAM_REQUEST_BLOCK srb{};
            srb.CommandData.PropertyInfo = &info;
            reply.status = hub_->HandleProperty(&srb);
            reply.bytes = srb.ActualBytesTransferred;
        } else {
            reply.status = KzKsFilterProperty(filter_, request.data(),
                                              static_cast<ULONG>(request.size()), reply.data.data(),
                                              static_cast<ULONG>(reply.data.size()), &reply.bytes);
        }
        return reply;
    }

    HubReply Open(std::uint32_t bufferSize) {
        // Layout for 32 bits: three handles at 0, 4 and 8, buffer size at 12, client id at 20 (24
        // bytes). For 64 bits: handles at 0, 8 and 16, buffer size at 24, client id at 32 (36
        // bytes).
        std::vector<std::uint8_t> payload(Is32() ? 24 : 36, 0);
        for (int i = 0; i < 3; ++i) {
            const auto handle = reinterpret_cast<std::uint64_t>(events_[i]);
            if (Is32()) {
                Put(payload, 4 * i, static_cast<std::uint32_t>(handle));
            } else {
                Put(payload, 8 * i, handle);
            }
        }
        Put(payload, Is32() ? 12 : 24, bufferSize);
        Put(payload, Is32() ? 20 : 32, clientId_);
        HubReply reply = Send(KSPROPERTY_KZMSG_OPEN_EX, payload);
        // Both checks are needed: the property call can succeed while the reply's status word
        // reports a failure.
        if (reply.Status() == 0 && NT_SUCCESS(reply.status)) {
            std::uint64_t address = 0;
            // The address of the buffer mapped into the program sits at byte 36 (4 bytes) for 32
            // bits, or at byte 40 (8 bytes) for 64 bits.
            std::memcpy(&address, reply.data.data() + (Is32() ? 36 : 40), Is32() ? 4 : 8);
            buffer_ = reinterpret_cast<std::uint8_t*>(address);
            // This runs only after buffer_ is set. Packed sends serial_, which is still 0 for this
            // first request.
            serial_ = DriverRequest(KZ_DRVMSG_GET_SERIAL, {}).At<std::uint32_t>(Is32() ? 36 : 40);
        }
        return reply;
    }
    // Sends a payload of nothing but a 4-byte serial, which does not have to be this program's
    // own.
    HubReply WithSerial(ULONG id, std::uint32_t serial) const {
        std::vector<std::uint8_t> payload(4);
        std::memcpy(payload.data(), &serial, 4);
        return Send(id, payload);
    }
    HubReply DriverMessage(std::uint32_t id, const std::vector<HubParam>& params) const {
        return Packed(KSPROPERTY_KZMSG_DRIVER_MESSAGE, PackDriverMessage(id, params));
    }
    HubReply DriverRequest(std::uint32_t id, const std::vector<HubParam>& params) const {
        return Packed(KSPROPERTY_KZMSG_DRIVER_REQUEST, PackDriverMessage(id, params));
    }
    // Wraps a packed message as its length, the sender serial, then the message bytes, so the
    // driver sees which program sent it.
    HubReply Packed(ULONG property, const std::vector<std::uint8_t>& message) const {
        std::vector<std::uint8_t> payload(8 + message.size());
        const auto length = static_cast<std::uint32_t>(message.size());
        std::memcpy(payload.data(), &length, 4);
        std::memcpy(payload.data() + 4, &serial_, 4);
        if (!message.empty()) {
            std::memcpy(payload.data() + 8, message.data(), message.size());
        }
        return Send(property, payload);
    }
    // Registers for notifications of a kind with a target and context of the program's width.
    HubReply Register(std::uint64_t target, std::uint64_t context, std::uint8_t kind) const {
        // A 32-bit program sends the target and context as 4-byte parameters; a 64-bit program
        // sends 8-byte ones. The kind is always one byte.
        if (Is32()) {
            return DriverMessage(KZ_DRVMSG_REGISTER,
                                 {AsParam(static_cast<std::uint32_t>(target)),
                                  AsParam(static_cast<std::uint32_t>(context)), AsParam(kind)});
        }
        return DriverMessage(KZ_DRVMSG_REGISTER,
                             {AsParam(target), AsParam(context), AsParam(kind)});
    }

    // Frees the buffer for the driver and waits for the next record: false on time-out.
    bool Receive(std::uint32_t timeoutMs = 10000) const {
        KzProcessScope scope(process_.get());
        // Event 2 hands the buffer back to the driver; the driver sets event 0 once a record is in
        // it.
        SetEvent(events_[2]);
        return WaitForSingleObject(events_[0], timeoutMs) == WAIT_OBJECT_0;
    }
    // The posted message of the record in the buffer: {value, 1, length, bytes}.
    std::vector<std::uint8_t> Message() const {
        std::uint32_t length = 0;
        // The message's length field is 8 bytes past the record header. The whole message is those
        // 12 bytes of fields plus length bytes.
        std::memcpy(&length, buffer_ + Header() + 8, 4);
        return std::vector<std::uint8_t>(buffer_ + Header(), buffer_ + Header() + 12 + length);
    }
    std::uint64_t Target() const {
        std::uint64_t v = 0;
        // The target is at the start of the buffer: 4 bytes for 32 bits, 8 bytes for 64 bits.
        std::memcpy(&v, buffer_, Is32() ? 4 : 8);
        return v;
    }
    std::uint64_t Context() const {
        std::uint64_t v = 0;
        // The context is at byte 16 for a 32-bit program and at byte 8 for a 64-bit one.
        std::memcpy(&v, buffer_ + (Is32() ? 16 : 8), Is32() ? 4 : 8);
        return v;
    }

  private:
    template <typename T>
    static void Put(std::vector<std::uint8_t>& bytes, std::size_t at, T value) {
        std::memcpy(bytes.data() + at, &value, sizeof(value));
    }

    std::unique_ptr<KzProcess> process_;
    KzClientId clientId_;
    // Index 0 signals a record, index 2 frees the buffer, and Open sends all three handles in this
    // order.
    HANDLE events_[3] = {};
    KzClientHub* hub_ = nullptr;
    PDEVICE_OBJECT filter_ = nullptr;
    std::uint8_t* buffer_ = nullptr;
    // Zero until Open succeeds; NameSender can replace it so that messages claim another program's
    // serial.
    std::uint32_t serial_ = 0;
};

// The posted message a client expects for `value` and `bytes`.
inline std::vector<std::uint8_t> PostedMessage(std::uint32_t value,
                                               const std::vector<std::uint8_t>& bytes) {
    // The same three 4-byte fields that Message reads back from the buffer, with 1 fixed as the
    // second field.
    std::vector<std::uint8_t> message(12);
    const std::uint32_t one = 1;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(message.data(), &value, 4);
    std::memcpy(message.data() + 4, &one, 4);
    std::memcpy(message.data() + 8, &length, 4);
    message.insert(message.end(), bytes.begin(), bytes.end());
    return message;
}
