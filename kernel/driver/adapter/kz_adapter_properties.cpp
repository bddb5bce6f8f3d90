// KzAdapter: the filter's property requests. Private sets are routed by set
// (those whose objects this build does not have answer as an unknown set);
// the tunnel KSPROPSETID_KzDrvIO, KSPROPSETID_Audio and KSPROPSETID_Pin are
// answered here. Every size, node and channel that a caller sends is checked
// before it is used.
#include <cstring>

#include "kernel/driver/adapter/kz_adapter.h"
#include "kernel/driver/adapter/kz_legacy_commands.h"
#include "kernel/driver/asio/kz_asio_client.h"
#include "kernel/driver/audio/channel_gain_bank.h"
#include "kernel/driver/channels/kz_kmsg_channel.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/driver/kz_streaming_globals.h"
#include "kernel/driver/hub/kz_client_hub.h"
#include "kernel/driver/stream/usb_stream_engine.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "platform/io/process.h"
#include "shared/kz_drvio_tunnel.h"
#include "shared/kz_property_sets.h"

namespace {

// The node property of a request, or null when the request is too short.
const KSNODEPROPERTY_AUDIO_CHANNEL* ChannelRequest(PSTREAM_PROPERTY_DESCRIPTOR info) {
    // A request shorter than the full node-channel structure is refused, so the NodeId and Channel
    // fields that callers read always lie inside the caller's input.
    if (info->Property == nullptr ||
        info->PropertyInputSize < sizeof(KSNODEPROPERTY_AUDIO_CHANNEL)) {
        return nullptr;
    }
    return static_cast<const KSNODEPROPERTY_AUDIO_CHANNEL*>(info->Property);
}

// True when the caller's output buffer holds a T.
template <typename T>
bool OutputHolds(PSTREAM_PROPERTY_DESCRIPTOR info) {
    return info->PropertyInfo != nullptr && info->PropertyOutputSize >= sizeof(T);
}

// Answers a property with `value`: copied to the caller's output buffer and
// counted as transferred; STATUS_BUFFER_TOO_SMALL when it does not fit.
template <typename T>
NTSTATUS AnswerProperty(PHW_STREAM_REQUEST_BLOCK srb, const T& value) {
    PSTREAM_PROPERTY_DESCRIPTOR info = srb->CommandData.PropertyInfo;
    if (!OutputHolds<T>(info)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Only sizeof(T) bytes are written, even when the caller's buffer is larger; on failure
    // ActualBytesTransferred keeps the zero that the routers set.
    std::memcpy(info->PropertyInfo, &value, sizeof(value));
    srb->ActualBytesTransferred = sizeof(value);
    return STATUS_SUCCESS;
}

bool IsPrivateSetWithoutObject(const GUID& set) {
    // The client hub's set answers as unknown when the hub could not be made.
    const GUID* sets[] = {&KSPROPSETID_KzDriverMessage};
    for (const GUID* known : sets) {
        if (*known == set) {
            return true;
        }
    }
    return false;
}

}  // namespace

LONG* KzAdapter::Table(ULONG property) {
    // Shares the switch with the const overload and drops the const from its result, so the set
    // paths can write the same tables the get paths read.
    return const_cast<LONG*>(static_cast<const KzAdapter*>(this)->Table(property));
}

const LONG* KzAdapter::Table(ULONG property) const {
    switch (property) {
        case KSPROPERTY_AUDIO_VOLUMELEVEL:
            return volume_;
        case KSPROPERTY_AUDIO_MUTE:
            return mute_;
        case KSPROPERTY_AUDIO_AGC:
            return agc_;
        default:
            return nullptr;
    }
}

LONG KzAdapter::NodeValue(ULONG property, ULONG node, ULONG channel) const {
    const LONG* table = Table(property);
    // An out-of-range node or channel, or a property without a table, reads as 0 instead of
    // indexing outside the array.
    if (table == nullptr || node >= KZ_NODE_TABLE_SIDE || channel >= KZ_NODE_TABLE_SIDE) {
        return 0;
    }
    // Each node has one row: node 2, channel 1 is element 2 * KZ_NODE_TABLE_SIDE + 1.
    return table[node * KZ_NODE_TABLE_SIDE + channel];
}

// --- routing -----------------------------------------------------------------------

void KzAdapter::GetDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb) {
    PSTREAM_PROPERTY_DESCRIPTOR info = srb->CommandData.PropertyInfo;
    srb->ActualBytesTransferred = 0;
    // The KSPROPERTY header is checked once here; the handlers below read its Set and Id without
    // checking the size again.
    if (info == nullptr || info->Property == nullptr ||
        info->PropertyInputSize < sizeof(KSPROPERTY)) {
        CompleteDeviceSrb(srb, STATUS_INVALID_PARAMETER);
        return;
    }
    const GUID& set = static_cast<const KSPROPERTY*>(info->Property)->Set;
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    // The order matters: the hub set is tried first, and a hub that was never made falls to the
    // next branch, which refuses its set before ForSet is asked.
    if (set == KSPROPSETID_KzDriverMessage && hub_ != nullptr) {
        status = hub_->HandleProperty(srb);
    } else if (IsPrivateSetWithoutObject(set)) {
        status = STATUS_INVALID_PARAMETER;
    } else if (KzKMsgChannel* channel = channels_.ForSet(set)) {
        status = channel->HandleProperty(srb);
    } else if (set == KSPROPSETID_KzAsio) {
        status =
            asioClient_ != nullptr ? asioClient_->HandleProperty(srb) : STATUS_INVALID_PARAMETER;
    } else if (set == KSPROPSETID_KzPlain) {
        status = plainChannel_ != nullptr ? plainChannel_->HandleProperty(srb)
                                          : STATUS_INVALID_PARAMETER;
    } else if (set == KSPROPSETID_KzDrvIO) {
        status = TunnelProperty(srb);
    } else if (set == KSPROPSETID_Audio) {
        status = GetAudioProperty(srb);
    } else if (set == KSPROPSETID_Pin) {
        status = GetPinProperty(srb);
    }
    // Every path ends here, so the SRB is completed exactly once with the chosen handler's status,
    // or STATUS_INVALID_PARAMETER for a set no branch took.
    CompleteDeviceSrb(srb, status);
}

void KzAdapter::SetDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb) {
    PSTREAM_PROPERTY_DESCRIPTOR info = srb->CommandData.PropertyInfo;
    srb->ActualBytesTransferred = 0;
    // Only KSPROPSETID_Audio can be set; a set request for any private, tunnel or pin set is
    // refused.
    if (info == nullptr || info->Property == nullptr ||
        info->PropertyInputSize < sizeof(KSPROPERTY) ||
        static_cast<const KSPROPERTY*>(info->Property)->Set != KSPROPSETID_Audio) {
        CompleteDeviceSrb(srb, STATUS_INVALID_PARAMETER);
        return;
    }
    CompleteDeviceSrb(srb, SetAudioProperty(srb));
}

// --- the tunnel ---------------------------------------------------------------------

NTSTATUS KzAdapter::TunnelProperty(PHW_STREAM_REQUEST_BLOCK srb) {
    PSTREAM_PROPERTY_DESCRIPTOR info = srb->CommandData.PropertyInfo;
    switch (static_cast<const KSPROPERTY*>(info->Property)->Id) {
        case KSPROPERTY_KZDRVIO_COMMAND: {
            const NTSTATUS status = TunnelCommand(info);
            // These tests repeat those in TunnelCommand, so bytes are reported whenever the
            // command actually ran, even when it failed.
            if (usbDevice_ != nullptr && info->PropertyInfo != nullptr &&
                info->PropertyOutputSize >= KZ_DRVIO_REPLY_BYTES &&
                info->PropertyInputSize >= KZ_DRVIO_REQUEST_BYTES &&
                static_cast<const KzDrvIoRequest*>(info->Property)->payloadLength <=
                    KZ_DRVIO_PAYLOAD_BYTES) {
                // Given the size check above, this always equals PropertyOutputSize.
                srb->ActualBytesTransferred = info->PropertyOutputSize <= KZ_DRVIO_REPLY_BYTES
                                                  ? KZ_DRVIO_REPLY_BYTES
                                                  : info->PropertyOutputSize;
            }
            return status;
        }
        case KSPROPERTY_KZDRVIO_ENGINE_MESSAGE:
            return TunnelEngineMessage(srb);
        default:
            return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS KzAdapter::TunnelCommand(PSTREAM_PROPERTY_DESCRIPTOR info) {
    if (usbDevice_ == nullptr) {
        return STATUS_SUCCESS;  // nothing to run the command on; nothing returned
    }
    // The reply's 524-byte head is written whatever the command: a shorter
    // reply buffer, a short request or a payload beyond its area is refused.
    if (info->PropertyInfo == nullptr || info->PropertyOutputSize < KZ_DRVIO_REPLY_BYTES ||
        info->PropertyInputSize < KZ_DRVIO_REQUEST_BYTES) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* request = static_cast<KzDrvIoRequest*>(info->Property);
    auto* reply = static_cast<KzDrvIoReply*>(info->PropertyInfo);
    // payloadLength comes from the caller; a value above the fixed payload area is refused before
    // the device reads it.
    if (request->payloadLength > KZ_DRVIO_PAYLOAD_BYTES) {
        return STATUS_INVALID_PARAMETER;
    }
    // Capacity is the room past the head: an output of exactly KZ_DRVIO_REPLY_BYTES gets the full
    // KZ_DRVIO_PAYLOAD_BYTES, while KZ_DRVIO_REPLY_BYTES + 40 gets 40.
    const ULONG capacity = info->PropertyOutputSize <= KZ_DRVIO_REPLY_BYTES
                               ? KZ_DRVIO_PAYLOAD_BYTES
                               : info->PropertyOutputSize - KZ_DRVIO_REPLY_BYTES;
    reply->capacity = capacity;
    reply->length = 0;
    const NTSTATUS status = usbDevice_->ExecuteCommand(request, reply);
    reply->length = request->replyLength;
    // Data is copied from the request's payload area only on success and only for a length from 1
    // up to the payload area's size, so a zero or larger replyLength copies nothing.
    if (NT_SUCCESS(status) && request->replyLength >= 1 &&
        request->replyLength <= KZ_DRVIO_PAYLOAD_BYTES) {
        std::memcpy(reply->data, request->payload, request->replyLength);
    }
    return status;
}

NTSTATUS KzAdapter::TunnelEngineMessage(PHW_STREAM_REQUEST_BLOCK srb) {
    PSTREAM_PROPERTY_DESCRIPTOR info = srb->CommandData.PropertyInfo;
    if (usbDevice_ == nullptr) {
        return STATUS_SUCCESS;
    }
    if (info->PropertyInfo == nullptr || info->PropertyOutputSize < KZ_DRVIO_REPLY_BYTES ||
        info->PropertyInputSize < KZ_DRVIO_REQUEST_BYTES) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* request = static_cast<KzDrvIoRequest*>(info->Property);
    auto* reply = static_cast<KzDrvIoReply*>(info->PropertyInfo);
    const std::uint32_t length = request->payloadLength;
    // A payload beyond the 512-byte area is the large payload; it must be there.
    if (length > KZ_DRVIO_PAYLOAD_BYTES &&
        info->PropertyInputSize - KZ_DRVIO_REQUEST_BYTES < length) {
        return STATUS_INVALID_PARAMETER;
    }
    // The reply head is reported before the message is sent, so it counts as transferred whether
    // or not the message succeeds.
    srb->ActualBytesTransferred = KZ_DRVIO_REPLY_BYTES;
    reply->capacity = KZ_DRVIO_PAYLOAD_BYTES;
    reply->length = 0;
    // 32-bit callers send the packed forms of messages and lists.
    const NTSTATUS status = IoIs32bitProcess(srb->Irp) != 0
                                ? usbDevice_->SendEngineMessage32(request)
                                : usbDevice_->SendEngineMessage(request);
    // On success with a payload, replyLength is reported and the first four bytes of the request's
    // payload are copied into the reply data; an empty payload leaves the length at 0.
    if (NT_SUCCESS(status) && length != 0) {
        reply->length = request->replyLength;
        std::memcpy(reply->data, KzDrvIoPayload(request), sizeof(std::uint32_t));
    }
    return status;
}

// --- KSPROPSETID_Audio and KSPROPSETID_Pin -------------------------------------------------

NTSTATUS KzAdapter::GetAudioProperty(PHW_STREAM_REQUEST_BLOCK srb) {
    PSTREAM_PROPERTY_DESCRIPTOR info = srb->CommandData.PropertyInfo;
    const ULONG id = static_cast<const KSPROPERTY*>(info->Property)->Id;
    switch (id) {
        case KSPROPERTY_AUDIO_LATENCY:
            return AnswerProperty(srb, KSTIME{KZ_FILTER_LATENCY, 1, 1});
        case KSPROPERTY_AUDIO_CPU_RESOURCES:
            return AnswerProperty(srb, ULONG{0x7FFFFFFF});
        case KSPROPERTY_AUDIO_VOLUMELEVEL:
        case KSPROPERTY_AUDIO_MUTE:
        case KSPROPERTY_AUDIO_AGC:
            break;
        default:
            return STATUS_SUCCESS;  // other ids answer nothing
    }
    const KSNODEPROPERTY_AUDIO_CHANNEL* request = ChannelRequest(info);
    // A read takes a single channel, 0 or 1; -1 is refused here although a set accepts it.
    if (request == nullptr || request->Channel < 0 || request->Channel > 1) {
        return STATUS_INVALID_PARAMETER;
    }
    // Checked before the node: a short buffer is refused before anything
    // reaches the device.
    if (!OutputHolds<LONG>(info)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    const ULONG node = request->NodeProperty.NodeId;
    const auto channel = static_cast<ULONG>(request->Channel);
    // The node indexes the 20-node tables: a node beyond them is refused.
    if (node >= KZ_NODE_TABLE_SIDE) {
        return STATUS_INVALID_PARAMETER;
    }
    LONG value = 0;
    // Render volume is read from the device and capture volume from the table; any other volume
    // node is not implemented. Mute and AGC read the table at any node below KZ_NODE_TABLE_SIDE.
    if (id == KSPROPERTY_AUDIO_VOLUMELEVEL) {
        if (node == KZ_NODE_RENDER_VOLUME) {
            const std::uint8_t sub =
                channel == 0 ? KZ_SUB_GET_OUTPUT_GAIN_L : KZ_SUB_GET_OUTPUT_GAIN_R;
            // The answer is whatever the sub-command leaves in value, which starts at 0; the
            // call's status does not change the answer.
            KzRunSubCommand(usbDevice_, sub, &value, false);
        } else if (node == KZ_NODE_CAPTURE_VOLUME) {
            value = NodeValue(id, node, channel);
        } else {
            return STATUS_NOT_IMPLEMENTED;
        }
    } else {
        value = NodeValue(id, node, channel);
    }
    return AnswerProperty(srb, value);
}

NTSTATUS KzAdapter::GetPinProperty(PHW_STREAM_REQUEST_BLOCK srb) {
    PSTREAM_PROPERTY_DESCRIPTOR info = srb->CommandData.PropertyInfo;
    const ULONG id = static_cast<const KSPROPERTY*>(info->Property)->Id;
    if (id == KSPROPERTY_PIN_GLOBALCINSTANCES) {
        // The pin id in KSP_PIN is not read; the size check only makes sure a pin request was
        // sent.
        if (info->PropertyInputSize < sizeof(KSP_PIN)) {
            return STATUS_INVALID_PARAMETER;
        }
        // Checked first: the answer consumes the data-intersection mark.
        if (!OutputHolds<KSPIN_CINSTANCES>(info)) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        KSPIN_CINSTANCES instances{1, 0};
        const bool audioRunning =
            g_KzStreaming.audioCaptureRunning || g_KzStreaming.audioRenderRunning;
        // Every query consumes the mark, also one that a running audio pin answers.
        const bool intersectionSeen = dataIntersectionSeen_.exchange(false);
        // After a data intersection with no audio running, PossibleCount is 2 and CurrentCount is
        // the capture pin's opens plus one: one open gives {2, 2}, none gives {2, 1}.
        if (!audioRunning && intersectionSeen) {
            instances.PossibleCount = 2;
            instances.CurrentCount =
                static_cast<ULONG>((audioCapture_ ? audioCapture_->OpenCount() : 0) + 1);
        } else if (audioCapture_ != nullptr && audioRender_ != nullptr && audioCapture_->IsOpen() &&
                   audioRender_->IsOpen()) {
            instances.CurrentCount = 1;
        }
        return AnswerProperty(srb, instances);
    }
    if (id == KSPROPERTY_PIN_NECESSARYINSTANCES) {
        if (info->PropertyInputSize < sizeof(KSP_PIN)) {
            return STATUS_INVALID_PARAMETER;
        }
        return AnswerProperty(srb, ULONG{0});
    }
    return STATUS_SUCCESS;  // other ids answer nothing
}

NTSTATUS KzAdapter::SetAudioProperty(PHW_STREAM_REQUEST_BLOCK srb) {
    PSTREAM_PROPERTY_DESCRIPTOR info = srb->CommandData.PropertyInfo;
    const ULONG id = static_cast<const KSPROPERTY*>(info->Property)->Id;
    if (id != KSPROPERTY_AUDIO_VOLUMELEVEL && id != KSPROPERTY_AUDIO_MUTE &&
        id != KSPROPERTY_AUDIO_AGC) {
        return STATUS_SUCCESS;  // other ids: no effect
    }
    const KSNODEPROPERTY_AUDIO_CHANNEL* request = ChannelRequest(info);
    // A set accepts channel -1, meaning both channels, as well as 0 and 1.
    if (request == nullptr || request->Channel < -1 || request->Channel > 1) {
        return STATUS_INVALID_PARAMETER;
    }
    // The new value arrives in the property's data buffer, so a buffer shorter than a LONG cannot
    // be set.
    if (info->PropertyInfo == nullptr || info->PropertyOutputSize < sizeof(LONG)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    LONG value;
    std::memcpy(&value, info->PropertyInfo, sizeof(value));
    const ULONG node = request->NodeProperty.NodeId;
    const LONG channel = request->Channel;

    if (id == KSPROPERTY_AUDIO_VOLUMELEVEL) {
        return SetVolume(node, channel, value);
    }
    // Mute and AGC store the value of every node they are given: the node
    // indexes the 20-node table, so a node beyond it is refused.
    if (node >= KZ_NODE_TABLE_SIDE) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = STATUS_SUCCESS;
    // The table write happens under nodeMutex_, the lock SetVolume also takes; the device commands
    // run after the lock is released.
    nodeMutex_.Wait();
    LONG* table = Table(id);
    for (ULONG ch = 0; ch < 2; ++ch) {
        // Channel -1 writes both columns of the node's row; 0 or 1 writes only that column.
        if (channel == -1 || static_cast<ULONG>(channel) == ch) {
            table[node * KZ_NODE_TABLE_SIDE + ch] = value;
        }
    }
    nodeMutex_.Release();
    // Only the render mute node and the AGC node reach the device; mute or AGC on any other node
    // is only stored.
    if (id == KSPROPERTY_AUDIO_MUTE && node == KZ_NODE_RENDER_MUTE) {
        LONG mute = value;
        // The mute command's status becomes the answer, and the status bits are recomputed so that
        // 0x01 follows the stored mute.
        status = KzRunSubCommand(usbDevice_, KZ_SUB_SET_OUTPUT_MUTE, &mute, true);
        UpdateVolumeBits();
    } else if (id == KSPROPERTY_AUDIO_AGC && node == KZ_NODE_AGC) {
        // Any nonzero value turns the boost on; both capture gains are sent again from the stored
        // volumes so the device gets the new boost.
        agcBoost_ = value != 0;
        ApplyCaptureGain(0);
        ApplyCaptureGain(1);
        // The streaming engine keeps the boost of bank A as well: configuring the tone engine
        // after a restart returns the bank to 0 dB plus this boost.
        KzStreamEnginePort* engine = usbDevice_ != nullptr ? usbDevice_->StreamEngine() : nullptr;
        if (engine != nullptr) {
            for (std::uint32_t ch = 0; ch < 2; ++ch) {
                engine->SetInputBankBoost(0, ch, agcBoost_);
            }
        }
    }
    return status;
}

NTSTATUS KzAdapter::SetVolume(ULONG node, LONG channel, LONG value) {
    // A node of 0xFFFF is refused, whatever the channel.
    if (node == 0xFFFF) {
        return STATUS_INVALID_PARAMETER;
    }
    if (node != KZ_NODE_RENDER_VOLUME && node != KZ_NODE_CAPTURE_VOLUME) {
        // Volume on any other node is accepted without effect for both channels, but a single
        // channel is answered as not implemented.
        return channel == -1 ? STATUS_SUCCESS : STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG ch = 0; ch < 2; ++ch) {
        if (channel != -1 && static_cast<ULONG>(channel) != ch) {
            continue;
        }
        nodeMutex_.Wait();
        volume_[node * KZ_NODE_TABLE_SIDE + ch] = value;
        nodeMutex_.Release();
        // Render gain goes straight to the device; when both channels fail, the right channel's
        // status is the one returned.
        if (node == KZ_NODE_RENDER_VOLUME) {
            LONG gain = value;
            const std::uint8_t sub = ch == 0 ? KZ_SUB_SET_OUTPUT_GAIN_L : KZ_SUB_SET_OUTPUT_GAIN_R;
            const NTSTATUS set = KzRunSubCommand(usbDevice_, sub, &gain, true);
            if (!NT_SUCCESS(set)) {
                status = set;
            }
        } else {
            // ApplyCaptureGain reads back the value just stored and adds the AGC boost.
            ApplyCaptureGain(ch);
        }
    }
    UpdateVolumeBits();
    return status;
}

void KzAdapter::ApplyCaptureGain(ULONG channel) {
    // The table keeps the unboosted value, so turning AGC off and reapplying restores the plain
    // gain.
    LONG gain = NodeValue(KSPROPERTY_AUDIO_VOLUMELEVEL, KZ_NODE_CAPTURE_VOLUME, channel);
    if (agcBoost_) {
        gain = KzBoostedGain(gain, KZ_INPUT_BANK_BOOST);  // the AGC node's boost
    }
    const std::uint8_t sub = channel == 0 ? KZ_SUB_SET_CAPTURE_GAIN_L : KZ_SUB_SET_CAPTURE_GAIN_R;
    KzRunSubCommand(usbDevice_, sub, &gain, true);
}

void KzAdapter::UpdateVolumeBits() {
    const LONG outL = NodeValue(KSPROPERTY_AUDIO_VOLUMELEVEL, KZ_NODE_RENDER_VOLUME, 0);
    const LONG outR = NodeValue(KSPROPERTY_AUDIO_VOLUMELEVEL, KZ_NODE_RENDER_VOLUME, 1);
    const LONG inL = NodeValue(KSPROPERTY_AUDIO_VOLUMELEVEL, KZ_NODE_CAPTURE_VOLUME, 0);
    const LONG inR = NodeValue(KSPROPERTY_AUDIO_VOLUMELEVEL, KZ_NODE_CAPTURE_VOLUME, 1);
    // The bits are 0x02 for any render gain, 0x40 when both render channels are below KZ_LOW_GAIN,
    // 0x04 when the render channels differ, 0x10 for any capture gain, 0x80 once a low capture
    // gain has been seen, 0x20 when the capture channels differ, and 0x01 for render mute.
    std::uint32_t bits = 0;
    if (outL != 0 || outR != 0) {
        bits |= 0x02;
        // For example, equal nonzero render gains both below KZ_LOW_GAIN give 0x02 | 0x40 = 0x42;
        // unequal ones add 0x04, giving 0x46.
        if (outL < KZ_LOW_GAIN && outR < KZ_LOW_GAIN) {
            bits |= 0x40;
        }
        if (outL != outR) {
            bits |= 0x04;
        }
    }
    if (inL != 0 || inR != 0) {
        bits |= 0x10;
        // lowCaptureSeen_ is never cleared here: once a capture channel drops below KZ_LOW_GAIN,
        // 0x80 stays set while any capture gain is nonzero, even after both rise again.
        if (inL < KZ_LOW_GAIN || inR < KZ_LOW_GAIN) {
            lowCaptureSeen_ = true;
        }
        if (lowCaptureSeen_) {
            bits |= 0x80;
        }
        if (inL != inR) {
            bits |= 0x20;
        }
    }
    // Mute is read from channel 0 of the render mute node only.
    if (NodeValue(KSPROPERTY_AUDIO_MUTE, KZ_NODE_RENDER_MUTE, 0) != 0) {
        bits |= 0x01;
    }
    KzStatisticsStore(KzStatVolumeBits, bits);
}
