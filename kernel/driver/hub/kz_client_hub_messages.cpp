// KzClientHub: driver messages, executed on the device's model control.
// Every parameter a message reads is checked to be present and long enough;
// a message without them answers KZ_E_INVALIDARG.
#include <cstring>

#include "kernel/driver/hub/kz_client_hub.h"
#include "kernel/driver/hub/kz_hub_connection.h"
#include "kernel/driver/model/kz_model_control.h"

namespace {

// Parameters 0 to N-1 as u8 values; false when one is missing.
template <std::size_t N>
bool Bytes(const KzPackedList& list, std::uint8_t (&out)[N]) {
    // Each of parameters 0 to N-1 must exist and hold at least one byte, and only its first byte
    // is kept. The loop stops at the first one that fails, so a false result can leave `out`
    // partly filled.
    for (std::uint32_t i = 0; i < N; ++i) {
        if (!list.U8(i, &out[i])) {
            return false;
        }
    }
    return true;
}

// Writes the raw bytes of `value` at `at` through memcpy, so the reply area needs no particular
// alignment. It writes exactly sizeof(T) bytes: 1 for a u8 and 4 for a u32 or float.
template <typename T>
void Put(std::uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof(value));
}

}  // namespace

// Runs `call` on the model control while holding controlMutex_. The lambdas below capture their
// locals by reference, which is only valid because the call finishes before Forward returns. When
// control_ is null the call does not run and the result is KZ_E_SERVICE_FAILED.
template <typename Call>
KzResult KzClientHub::Forward(Call call) {
    controlMutex_.Wait();
    const KzResult result = control_ != nullptr ? call(*control_) : KZ_E_SERVICE_FAILED;
    controlMutex_.Release();
    return result;
}

KzResult KzClientHub::Register(const KzPackedList& list, const KzHubRequest& request, bool add) {
    // Parameters 0 and 1 are pointer-sized in the caller: 4 bytes from a 32-bit caller, 8
    // otherwise. Read zero-extends the shorter value into the 64-bit locals.
    const std::uint32_t width = request.is32 ? 4 : 8;
    std::uint64_t target = 0;
    std::uint64_t context = 0;
    std::uint8_t kind = 0;
    if (!list.Read(0, width, &target) || !list.Read(1, width, &context) || !list.U8(2, &kind)) {
        return KZ_E_INVALIDARG;
    }
    // The connection is looked up by the request's serial together with the calling process. If
    // SenderOf finds none, both registering and unregistering fail with KZ_E_FAIL.
    KzHubConnection* sender = SenderOf(request.serial, PsGetCurrentProcess());
    if (sender == nullptr) {
        return KZ_E_FAIL;
    }
    // Unregistering scans the whole table under tableLock_. It clears notifyTarget in the first
    // record whose serial, kind and target all match. That record stays in the table; only its
    // target is zeroed. The guard releases the lock on either return.
    if (!add) {
        KzHubSpinGuard guard(&tableLock_);
        for (std::uint32_t i = 0; i < connectionCount_; ++i) {
            KzHubConnection* record = connections_[i];
            if (record->serial == request.serial && record->notifyKind == kind &&
                record->notifyTarget == target) {
                record->notifyTarget = 0;
                return KZ_S_OK;
            }
        }
        return KZ_E_FAIL;
    }
    KzHubConnection* record = sender;
    if (sender->notifyTarget != 0 && sender->notifyKind != kind && sender->notifyContext != 0) {
        // A registration of another kind: a record of its own on the same buffer and events.
        record = NewRecord();
        if (record == nullptr) {
            return KZ_E_FAIL;
        }
        KzHubSpinGuard guard(&tableLock_);
        // The copy takes every field from the sender except the new record's own token and index,
        // which are saved here and put back after the copy. ownsResources is set false, so the
        // copy is marked as sharing the first record's buffer and events rather than owning them.
        const std::uint64_t token = record->token;
        const std::uint32_t index = record->index;
        *record = *sender;
        record->token = token;
        record->index = index;
        record->ownsResources = false;
    }
    // This is a new guard scope. The one taken for the copy has already been released at the end
    // of the block above.
    KzHubSpinGuard guard(&tableLock_);
    record->notifyTarget = target;
    record->notifyContext = context;
    record->notifyKind = kind;
    return KZ_S_OK;
}

// Dispatches on the packed list's id. Each setter first reads its byte parameters and, where it
// has one, its float parameter, which sits at the index right after the bytes. Any parameter that
// is missing or too short gives KZ_E_INVALIDARG before Forward runs, and ids not listed give
// KZ_E_NOTIMPL.
KzResult KzClientHub::ExecuteMessage(const KzPackedList& list, const KzHubRequest& request,
                                     std::uint8_t* /*replyData*/) {
    // These scratch arrays are shared across the cases. Their sizes are what select N in Bytes.
    std::uint8_t b1[1];
    std::uint8_t b2[2];
    std::uint8_t b3[3];
    float gain = 0.0f;
    switch (list.id) {
        case KZ_DRVMSG_REGISTER:
            return Register(list, request, true);
        case KZ_DRVMSG_UNREGISTER:
            return Register(list, request, false);
        case KZ_DRVMSG_SET_SECOND_MONITOR_MUTE:
            if (!Bytes(list, b3)) {
                return KZ_E_INVALIDARG;
            }
            return Forward(
                [&](KzModelControl& c) { return c.SetSecondMonitorMute(b3[0], b3[1], b3[2]); });
        case KZ_DRVMSG_SET_SECOND_MONITOR_GAIN:
            // For example, a gain message has two byte parameters (indexes 0 and 1) followed by a
            // float at index 2 of at least 4 bytes.
            if (!Bytes(list, b2) || !list.F32(2, &gain)) {
                return KZ_E_INVALIDARG;
            }
            return Forward(
                [&](KzModelControl& c) { return c.SetSecondMonitorGain(b2[0], b2[1], gain); });
        case KZ_DRVMSG_SET_ROUTING:
            if (!Bytes(list, b1)) {
                return KZ_E_INVALIDARG;
            }
            return Forward([&](KzModelControl& c) { return c.SetRouting(b1[0]); });
        case KZ_DRVMSG_SET_INPUT:
            if (!Bytes(list, b2)) {
                return KZ_E_INVALIDARG;
            }
            return Forward([&](KzModelControl& c) { return c.SetInput(b2[0], b2[1]); });
        case KZ_DRVMSG_SET_MONITOR_MUTE:
            if (!Bytes(list, b3)) {
                return KZ_E_INVALIDARG;
            }
            return Forward(
                [&](KzModelControl& c) { return c.SetMonitorMute(b3[0], b3[1], b3[2]); });
        case KZ_DRVMSG_SET_MONITOR_GAIN:
            if (!Bytes(list, b2) || !list.F32(2, &gain)) {
                return KZ_E_INVALIDARG;
            }
            return Forward([&](KzModelControl& c) { return c.SetMonitorGain(b2[0], b2[1], gain); });
        case KZ_DRVMSG_SET_MONITOR_OUTPUT_GAIN:
            // Here there is only one byte parameter, so the float is parameter 1.
            if (!Bytes(list, b1) || !list.F32(1, &gain)) {
                return KZ_E_INVALIDARG;
            }
            return Forward([&](KzModelControl& c) { return c.SetMonitorOutputGain(b1[0], gain); });
        case KZ_DRVMSG_SET_CLOCK_SOURCE:
            if (!Bytes(list, b1)) {
                return KZ_E_INVALIDARG;
            }
            return Forward([&](KzModelControl& c) { return c.SetClockSource(b1[0]); });
        case KZ_DRVMSG_SET_STEREO_INPUT_PAIR:
            if (!Bytes(list, b2)) {
                return KZ_E_INVALIDARG;
            }
            return Forward([&](KzModelControl& c) { return c.SetStereoInputPair(b2[0], b2[1]); });
        case KZ_DRVMSG_SET_ONBOARD_MONITOR_LEVEL:
            if (!list.F32(0, &gain)) {
                return KZ_E_INVALIDARG;
            }
            return Forward([&](KzModelControl& c) { return c.SetOnBoardMonitorLevel(gain); });
        case KZ_DRVMSG_SET_VU_SOURCE:
            if (!Bytes(list, b1)) {
                return KZ_E_INVALIDARG;
            }
            return Forward([&](KzModelControl& c) { return c.SetVuMeterSource(b1[0]); });
        case KZ_DRVMSG_MIDI_SEND: {
            // MIDI goes out tagged with the sender's client id. When the caller has no connection
            // for its serial, the answer is KZ_E_NOTIMPL instead of the KZ_E_FAIL that Register
            // gives.
            KzHubConnection* sender = SenderOf(request.serial, PsGetCurrentProcess());
            if (sender == nullptr) {
                return KZ_E_NOTIMPL;
            }
            if (list.count < 1) {
                return KZ_E_INVALIDARG;
            }
            // The client id is copied out of the record before Forward runs. The lambda therefore
            // does not read the connection record while the mutex is held.
            const KzClientId clientId = sender->clientId;
            return Forward([&](KzModelControl& c) {
                return c.SendMidiToPort(list.params[0], list.sizes[0], clientId);
            });
        }
        // Parameter 0 is passed raw as a pointer and its size, and its length is not checked here.
        // An empty parameter is forwarded with size 0.
        case KZ_DRVMSG_SEND_FRAMES:
            if (list.count < 1) {
                return KZ_E_INVALIDARG;
            }
            return Forward(
                [&](KzModelControl& c) { return c.SendFrames(list.params[0], list.sizes[0]); });
        case KZ_DRVMSG_SET_CHANNEL_PAIR:
            if (!Bytes(list, b3)) {
                return KZ_E_INVALIDARG;
            }
            return Forward(
                [&](KzModelControl& c) { return c.SetChannelPair(b3[0], b3[1], b3[2]); });
        case KZ_DRVMSG_RESERVED:
        default:
            return KZ_E_NOTIMPL;
    }
}

// Getters use the same checks as ExecuteMessage. A value reaches `reply` only when the control
// call returns KZ_S_OK. On any failure the reply area is not written.
KzResult KzClientHub::ExecuteRequest(const KzPackedList& list, const KzHubRequest& request,
                                     std::uint8_t* reply) {
    std::uint8_t b1[1];
    std::uint8_t b2[2];
    std::uint8_t u8 = 0;
    float f = 0.0f;
    // Getters of one byte or one float: the value goes to the start of the data area.
    auto byteReply = [&](KzResult result) {
        // One byte is written at the start of the reply area.
        if (result == KZ_S_OK) {
            Put(reply, u8);
        }
        return result;
    };
    // Four bytes are written: the float's raw bits.
    auto floatReply = [&](KzResult result) {
        if (result == KZ_S_OK) {
            Put(reply, f);
        }
        return result;
    };
    switch (list.id) {
        // The firmware version is written as 4 bytes at the start of the reply area.
        case KZ_DRVMSG_GET_FIRMWARE_VERSION: {
            std::uint32_t version = 0;
            const KzResult r =
                Forward([&](KzModelControl& c) { return c.GetFirmwareVersion(&version); });
            if (r == KZ_S_OK) {
                Put(reply, version);
            }
            return r;
        }
        case KZ_DRVMSG_GET_SECOND_MONITOR_MUTE:
            if (!Bytes(list, b2)) {
                return KZ_E_INVALIDARG;
            }
            return byteReply(Forward(
                [&](KzModelControl& c) { return c.GetSecondMonitorMute(b2[0], b2[1], &u8); }));
        case KZ_DRVMSG_GET_SECOND_MONITOR_GAIN:
            if (!Bytes(list, b2)) {
                return KZ_E_INVALIDARG;
            }
            return floatReply(Forward(
                [&](KzModelControl& c) { return c.GetSecondMonitorGain(b2[0], b2[1], &f); }));
        case KZ_DRVMSG_GET_ROUTING:
            return byteReply(Forward([&](KzModelControl& c) { return c.GetRouting(&u8); }));
        case KZ_DRVMSG_GET_INPUT:
            if (!Bytes(list, b1)) {
                return KZ_E_INVALIDARG;
            }
            return byteReply(Forward([&](KzModelControl& c) { return c.GetInput(b1[0], &u8); }));
        case KZ_DRVMSG_GET_MONITOR_MUTE:
            if (!Bytes(list, b2)) {
                return KZ_E_INVALIDARG;
            }
            return byteReply(
                Forward([&](KzModelControl& c) { return c.GetMonitorMute(b2[0], b2[1], &u8); }));
        case KZ_DRVMSG_GET_MONITOR_GAIN:
            if (!Bytes(list, b2)) {
                return KZ_E_INVALIDARG;
            }
            return floatReply(
                Forward([&](KzModelControl& c) { return c.GetMonitorGain(b2[0], b2[1], &f); }));
        case KZ_DRVMSG_GET_MONITOR_OUTPUT_GAIN:
            if (!Bytes(list, b1)) {
                return KZ_E_INVALIDARG;
            }
            return floatReply(
                Forward([&](KzModelControl& c) { return c.GetMonitorOutputGain(b1[0], &f); }));
        case KZ_DRVMSG_GET_CLOCK_SOURCE:
            return byteReply(Forward([&](KzModelControl& c) { return c.GetClockSource(&u8); }));
        case KZ_DRVMSG_GET_STEREO_INPUT_PAIR:
            if (!Bytes(list, b1)) {
                return KZ_E_INVALIDARG;
            }
            return byteReply(
                Forward([&](KzModelControl& c) { return c.GetStereoInputPair(b1[0], &u8); }));
        case KZ_DRVMSG_GET_ONBOARD_MONITOR_LEVEL:
            return floatReply(
                Forward([&](KzModelControl& c) { return c.GetOnBoardMonitorLevel(&f); }));
        case KZ_DRVMSG_GET_METER: {
            if (!Bytes(list, b1)) {
                return KZ_E_INVALIDARG;
            }
            std::uint32_t level = 0;
            std::uint8_t clip = 0;
            // The channel byte selects the bank. Channels 0 to 7 read GetMeterLow(channel); 8 and
            // up read GetMeterHigh(channel - 8), so channel 10 reads high meter 2.
            const std::uint32_t channel = b1[0];
            const KzResult r = Forward([&](KzModelControl& c) {
                return channel > 7 ? c.GetMeterHigh(channel - 8, &level, &clip)
                                   : c.GetMeterLow(channel, &level, &clip);
            });
            // The reply is 8 bytes: clip widened to a u32 at offset 0, then the u32 level at
            // offset 4.
            if (r == KZ_S_OK) {
                Put(reply, static_cast<std::uint32_t>(clip));
                Put(reply + 4, level);
            }
            return r;
        }
        case KZ_DRVMSG_GET_LEVEL: {
            if (!Bytes(list, b1)) {
                return KZ_E_INVALIDARG;
            }
            std::uint8_t clip = 0;
            const KzResult r =
                Forward([&](KzModelControl& c) { return c.GetLevel(b1[0], &f, &clip); });
            // This uses the same 8-byte layout as the meter reply, but the second word is the
            // float level.
            if (r == KZ_S_OK) {
                Put(reply, static_cast<std::uint32_t>(clip));
                Put(reply + 4, f);
            }
            return r;
        }
        case KZ_DRVMSG_GET_VU_SOURCE:
            return byteReply(Forward([&](KzModelControl& c) { return c.GetVuMeterSource(&u8); }));
        // This case is answered without Forward, so it neither takes the control mutex nor needs
        // control_, and it always returns KZ_S_OK.
        case KZ_DRVMSG_GET_SERIAL:
            // The caller's newest connection: another program's open in between does not change it.
            Put(reply, NewestSerialOf(PsGetCurrentProcess()));
            return KZ_S_OK;
        case KZ_DRVMSG_GET_CHANNEL_PAIR:
            if (!Bytes(list, b2)) {
                return KZ_E_INVALIDARG;
            }
            return byteReply(
                Forward([&](KzModelControl& c) { return c.GetChannelPair(b2[0], b2[1], &u8); }));
        case KZ_DRVMSG_RESERVED_REQUEST:
        default:
            (void)request;
            return KZ_E_NOTIMPL;
    }
}
