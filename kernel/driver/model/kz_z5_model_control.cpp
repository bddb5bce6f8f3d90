// The Catrix Z5 units' model control.
#include "kernel/driver/model/kz_z5_model_control.h"

#include <cstring>

#include "kernel/driver/device_caps.h"
#include "kernel/engine/engine_message.h"
#include "shared/kz_device_ids.h"

namespace {

// The registry value that holds the on-board monitor level, stored as the raw bits of the float.
constexpr char16_t kOnBoardMonitorLevel[] = u"OnBoardMonitorLevel";

// memcpy allows a word at any byte offset, aligned or not; the caller must keep offset + 4 within
// the message.
std::uint32_t MessageWordAt(const std::uint8_t* message, std::uint32_t offset) {
    std::uint32_t word;
    std::memcpy(&word, message + offset, 4);
    return word;
}

}  // namespace

KzZ5ModelControlBase::KzZ5ModelControlBase() : KzFramedModelControl(KZ_MODEL_CLASS_CATRIX_Z5) {}

void KzZ5ModelControlBase::OnDeviceMessage(const std::uint8_t* message, std::uint32_t length) {
    // Every message needs its 4-byte header, so shorter ones are dropped without further reads.
    if (length < 4) {
        return;
    }
    const std::uint32_t header = MessageWordAt(message, 0);
    const std::uint8_t kind = KzDevMsgKind(header);
    const std::uint8_t cls = KzDevMsgClass(header);
    // The kind test comes before the class tests, so a message of the updater's kind goes to the
    // updater whatever its class.
    if (kind == KZ_DEVMSG_KIND_TRELLUP) {
        PostToTrellup(message, length);
    } else if (cls == KZ_DEVMSG_CLASS_ORBLY) {
        PostToOrbly(message, length);
    } else if (cls == KZ_DEVMSG_CLASS_AUX) {
        PostToAux(message, length);
    } else if (cls == KZ_DEVMSG_CLASS_TRELLUP) {
        PostToTrellup(message, length);
    } else if (cls == KZ_DEVMSG_CLASS_PIPE && kind == KZ_DEVMSG_KIND_RAW) {
        // One byte in the low byte of each of the first n body words; never more words than
        // the message holds.
        std::uint32_t n = KzDevMsgCount(header) & 0xFF;
        // length is at least 4 here, so this cannot underflow. For example, a 12-byte message
        // whose count is 5 yields n = 2.
        if (n > (length - 4) / 4) {
            n = (length - 4) / 4;
        }
        // The header count was masked to 8 bits, so n is at most 255 and fits this buffer.
        std::uint8_t bytes[255];
        for (std::uint32_t i = 0; i < n; ++i) {
            bytes[i] = message[4 + 4 * i];
        }
        DeliverPipeBytes(bytes, n);
    } else if (length >= 16 && MessageWordAt(message, KZ_DEVMSG_COMMAND_AT) == KZ_DEVMSG_GET_VERSION) {
        OnVersionReply(MessageWordAt(message, KZ_DEVMSG_ARG0_AT));
    }
}

KzZ5ModelControl::KzZ5ModelControl(std::uint16_t productId) : productId_(productId) {}

const char16_t* KzZ5ModelControl::SettingsKeyOf(std::uint16_t productId) {
    // Bind passes this key to KeepDevice, so an unknown product gets a null key.
    switch (productId) {
        case KZ_PID_CATRIX_Z5:
            return u"KzCatrixZ5";
        case KZ_PID_CATRIX_Z5_LIVE:
            return u"KzCatrixZ5LV";
        case KZ_PID_CATRIX_Z5_PRO:
            return u"KzCatrixZ5PRO";
        case KZ_PID_CATRIX_JALO5:
            return u"KzCatrixJalo5";
        default:
            return nullptr;
    }
}

std::uint32_t KzZ5ModelControl::OnBoardSubCode(std::uint16_t productId, std::uint32_t firmware) {
    // Only the original and live units with firmware at or below the limit take the old sub-code;
    // the pro and Jalo5 units always take the new one.
    const bool oldFamily = productId == KZ_PID_CATRIX_Z5 || productId == KZ_PID_CATRIX_Z5_LIVE;
    return oldFamily && firmware <= KZ_DEVMSG_ONBOARD_OLD_FIRMWARE_MAX
               ? KZ_DEVMSG_ONBOARD_SUBCODE_OLD
               : KZ_DEVMSG_ONBOARD_SUBCODE;
}

KzResult KzZ5ModelControl::Bind(PDEVICE_OBJECT deviceObject, KzUsbDevice* device) {
    // KeepDevice sets the settings key before LoadSetting reads from it.
    KeepDevice(deviceObject, device, SettingsKeyOf(productId_));
    LoadSetting();
    // The level goes to the device once the version reply says which sub-code it takes.
    return QueryVersion();
}

KzResult KzZ5ModelControl::QueryVersion() {
    return SendCommand(KZ_DEVMSG_GET_VERSION, nullptr, 0, KZ_DEVMSG_MODE_QUERY,
                       KZ_DEVMSG_CLASS_Z5_QUERY);
}

KzResult KzZ5ModelControl::SetOnBoardMonitorLevel(float level) {
    if (!KzIsAcceptableFloat(level)) {
        return KZ_E_INVALIDARG;
    }
    // A rejected level changes nothing. An accepted one is stored and saved before the send, so it
    // stays remembered even if SendFrames fails.
    onBoardMonitorLevel_ = level;
    SaveSetting();
    // Three words (command, sub-code, float bits) make a 12-byte frame.
    const std::uint32_t message[3] = {KZ_DEVMSG_SET_ONBOARD_MONITOR,
                                      OnBoardSubCode(productId_, FirmwareVersion()),
                                      KzFloatBits(level)};
    return SendFrames(reinterpret_cast<const std::uint8_t*>(message), sizeof message);
}

KzResult KzZ5ModelControl::GetOnBoardMonitorLevel(float* level) {
    if (level == nullptr) {
        return KZ_E_INVALIDARG;
    }
    *level = onBoardMonitorLevel_;
    return KZ_S_OK;
}

KzResult KzZ5ModelControl::SendRawMessage(std::uint32_t* words, std::uint32_t count) {
    if (words == nullptr || count < 2) {
        return KZ_E_OUTOFMEMORY;  // shorter than 8 bytes
    }
    // The header carries count - 1, the number of words after the header.
    if (count - 1 > 0xFFFF || count > KZ_DEVMSG_MAX_BYTES / 4) {
        return KZ_E_INVALIDARG;  // its length does not fit the header
    }
    // This overwrites words[0] in the caller's buffer. With count 3, the header says 2 and 12
    // bytes are sent.
    words[0] = KzDevMsgHeader(static_cast<std::uint16_t>(count - 1), KZ_DEVMSG_KIND_RAW,
                              KZ_DEVMSG_CLASS_RAW);
    return SendFrames(reinterpret_cast<const std::uint8_t*>(words), 4 * count);
}

void KzZ5ModelControl::PostToTrellup(const std::uint8_t* message, std::uint32_t length) {
    PostToClient(KZ_CLIENTID_TRELLUP, message, length);
}

void KzZ5ModelControl::PostToOrbly(const std::uint8_t* message, std::uint32_t length) {
    PostToClient(KZ_CLIENTID_ORBLY, message, length);
}

void KzZ5ModelControl::PostToAux(const std::uint8_t* message, std::uint32_t length) {
    PostToClient(KZ_CLIENTID_AUX, message, length);
}

void KzZ5ModelControl::DeliverPipeBytes(const std::uint8_t* bytes, std::uint32_t length) {
    // Bytes are dropped when no pipe link is attached or when there are none to deliver.
    if (Links().pipe != nullptr && length != 0) {
        Links().pipe->DeliverPipeBytes(bytes, length);
    }
}

void KzZ5ModelControl::OnVersionReply(std::uint32_t version) {
    // OnVersion runs first, so the resend below reads the new firmware through FirmwareVersion
    // when choosing the sub-code.
    OnVersion(version);
    // The level again, now with the sub-code that matches the firmware.
    SetOnBoardMonitorLevel(onBoardMonitorLevel_);
}

void KzZ5ModelControl::SaveSetting() {
    // The level is written as raw float bits, the same form LoadSetting converts back.
    SaveValue(kOnBoardMonitorLevel, KzFloatBits(onBoardMonitorLevel_));
}

void KzZ5ModelControl::LoadSetting() {
    std::uint32_t bits = KzFloatBits(onBoardMonitorLevel_);
    // A stored value that is not a usable level keeps the default.
    if (LoadValue(kOnBoardMonitorLevel, &bits) && KzIsAcceptableFloat(KzBitsFloat(bits))) {
        onBoardMonitorLevel_ = KzBitsFloat(bits);
    }
}
