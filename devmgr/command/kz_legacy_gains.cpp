// The command clients' levels, gains, boosts and mutes (gain banks A to E of
// the driver, gains in 1/65536 dB).
#include "devmgr/command/kz_gain_units.h"
#include "devmgr/command/kz_legacy_bytes.h"
#include "devmgr/command/kz_legacy_commands.h"

namespace {

// Every level, gain, boost and mute request in this file is 32 bytes.
constexpr std::uint32_t kGainsRequestBytes = 32;
// The level reads' reply: the two levels and the word size from +4 on.
constexpr std::uint32_t kLevelsReplyBytes = 16;
// At 65536 steps a dB, -6 dB becomes -393216.
constexpr double kClientStepsPerDb = 65536.0;

}  // namespace

std::uint32_t KzLegacyCommands::ReadLevels(std::uint8_t sub, std::uint32_t* left,
                                           std::uint32_t* right, std::uint32_t* bits) {
    // A null left or right gives KZ_CLIENT_FAILED, while a null `bits` is allowed.
    if (left == nullptr || right == nullptr) {
        return KZ_CLIENT_FAILED;
    }
    std::uint8_t request[kGainsRequestBytes] = {KZ_CMD_CONFIG, sub};
    std::uint32_t replyLength = 0;
    if (Send(request, kGainsRequestBytes, &replyLength) != KZ_CLIENT_OK) {
        return KZ_CLIENT_FAILED;
    }
    // An empty reply reads as silence; one that stops inside the values is no answer.
    if (replyLength != 0 && replyLength < kLevelsReplyBytes) {
        return KZ_CLIENT_FAILED;
    }
    // With an empty reply all three outputs become 0. Otherwise the 16-byte check above guarantees
    // that +4, +8 and +12 are reply bytes.
    const bool some = replyLength != 0;
    *left = some ? KzGetU32(request + 4) : 0;
    *right = some ? KzGetU32(request + 8) : 0;
    if (bits != nullptr) {
        *bits = some ? KzGetU32(request + 12) : 0;
    }
    return KZ_CLIENT_OK;
}

std::uint32_t KzLegacyCommands::GetLevelsA(std::uint32_t* left, std::uint32_t* right,
                                           std::uint32_t* bits) {
    return ReadLevels(KZ_SUB_GET_OUTPUT_LEVELS, left, right, bits);
}

std::uint32_t KzLegacyCommands::GetLevelsB(std::uint32_t* left, std::uint32_t* right,
                                           std::uint32_t* bits) {
    return ReadLevels(KZ_SUB_GET_CAPTURE_LEVELS, left, right, bits);
}

std::uint32_t KzLegacyCommands::SetOutputGain(float dB) {
    std::int32_t gain = 0;
    if (!KzGainToFixed(dB, kClientStepsPerDb, &gain)) {
        return KZ_CLIENT_BAD_ARGUMENT;  // no integer for it: nothing is sent
    }
    // The signed steps go as their two's-complement bit pattern; for example, -3.5 dB is -229376,
    // which is 0xFFFC8000.
    const auto value = static_cast<std::uint32_t>(gain);
    const std::uint32_t result =
        SendValue(KZ_CMD_CONFIG, KZ_SUB_SET_OUTPUT_GAIN_L, value, kGainsRequestBytes);
    // The left gain goes first, and the right is not sent if the left fails, so the two channels
    // can end up apart only after a right-channel failure.
    if (result != KZ_CLIENT_OK) {
        return result;
    }
    return SendValue(KZ_CMD_CONFIG, KZ_SUB_SET_OUTPUT_GAIN_R, value, kGainsRequestBytes);
}

std::uint32_t KzLegacyCommands::GetOutputGain(std::uint32_t channel, float* dB) {
    if (dB == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    std::uint32_t value = 0;
    // Channel 0 reads left and every other value reads right.
    const std::uint8_t sub = channel == 0 ? KZ_SUB_GET_OUTPUT_GAIN_L : KZ_SUB_GET_OUTPUT_GAIN_R;
    // A read that failed is a failure, not a gain of 0 dB.
    if (ReadValue(KZ_CMD_CONFIG, sub, kGainsRequestBytes, &value) != KZ_CLIENT_OK) {
        return KZ_CLIENT_FAILED;
    }
    *dB = static_cast<float>(static_cast<std::int32_t>(value) / kClientStepsPerDb);
    return KZ_CLIENT_OK;
}

// `gain` is already fixed-point and is sent without conversion; channels above 1 are refused
// before anything is sent.
std::uint32_t KzLegacyCommands::SetChannelGain(std::uint8_t leftSub, std::uint32_t channel,
                                               std::uint32_t gain) {
    if (channel > 1) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    // The right channel's sub-command follows the left one's.
    return SendValue(KZ_CMD_CONFIG, static_cast<std::uint8_t>(leftSub + channel), gain,
                     kGainsRequestBytes);
}

std::uint32_t KzLegacyCommands::SetGain(std::uint32_t channel, std::uint32_t gain,
                                        std::uint32_t bankD) {
    // When bankD is 0 the gain goes to bank C.
    return SetChannelGain(bankD != 0 ? KZ_SUB_SET_BANK_D_GAIN_L : KZ_SUB_SET_BANK_C_GAIN_L, channel,
                          gain);
}

std::uint32_t KzLegacyCommands::SetGainAB(std::uint32_t channel, std::uint32_t gain,
                                          std::uint32_t bankB) {
    // When bankB is 0 the gain goes to the capture gain pair.
    return SetChannelGain(bankB != 0 ? KZ_SUB_SET_BANK_B_GAIN_L : KZ_SUB_SET_CAPTURE_GAIN_L,
                          channel, gain);
}

std::uint32_t KzLegacyCommands::SetGainC(std::uint32_t channel, std::uint32_t gain) {
    return SetGain(channel, gain, 0);
}

std::uint32_t KzLegacyCommands::SetBoost(std::uint8_t on, std::uint32_t bankD) {
    // `on` goes as given, not reduced to 0 or 1, so 2 is sent as 2.
    return SendValue(KZ_CMD_CONFIG, bankD != 0 ? KZ_SUB_SET_BANK_D_BOOST : KZ_SUB_SET_BANK_C_BOOST,
                     on, kGainsRequestBytes);
}

std::uint32_t KzLegacyCommands::SetBoostAB(std::uint8_t on, std::uint32_t bankB) {
    return SendValue(KZ_CMD_CONFIG, bankB != 0 ? KZ_SUB_SET_BANK_B_BOOST : KZ_SUB_SET_CAPTURE_BOOST,
                     on, kGainsRequestBytes);
}

std::uint32_t KzLegacyCommands::SetBoostC(std::uint32_t on) {
    return SendValue(KZ_CMD_CONFIG, KZ_SUB_SET_BANK_C_BOOST, on, kGainsRequestBytes);
}

std::uint32_t KzLegacyCommands::GetBoost(std::uint8_t* on, std::uint32_t bankD) {
    return ReadFlag(bankD != 0 ? KZ_SUB_GET_BANK_D_BOOST : KZ_SUB_GET_BANK_C_BOOST, on);
}

std::uint32_t KzLegacyCommands::GetBoostC(std::uint32_t* on) {
    if (on == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    // The word is returned raw, unlike GetBoost, which reduces it to 0 or 1 through ReadFlag.
    return ReadValue(KZ_CMD_CONFIG, KZ_SUB_GET_BANK_C_BOOST, kGainsRequestBytes, on);
}

std::uint32_t KzLegacyCommands::SetMute(std::uint8_t on, std::uint32_t bankD) {
    // The mute is the u32 at +8.
    std::uint8_t request[kGainsRequestBytes] = {
        KZ_CMD_CONFIG, bankD != 0 ? KZ_SUB_SET_BANK_D_MUTE : KZ_SUB_SET_BANK_C_MUTE};
    // Bytes +4 to +7 stay zero, and any non-zero `on` goes as 1.
    KzPutU32(request + 8, on != 0 ? 1 : 0);
    return Send(request, kGainsRequestBytes);
}

std::uint32_t KzLegacyCommands::SetActiveC(std::uint32_t active) {
    // The sense is inverted: active 0 mutes bank C, and any other value unmutes it.
    return SetMute(active == 0 ? 1 : 0, 0);
}

std::uint32_t KzLegacyCommands::GetMuteC(std::uint32_t* muted) {
    if (muted == nullptr) {
        return KZ_CLIENT_BAD_ARGUMENT;
    }
    std::uint32_t value = 0;
    const std::uint32_t result =
        ReadValue(KZ_CMD_CONFIG, KZ_SUB_GET_BANK_C_MUTE, kGainsRequestBytes, &value);
    // Only a word of exactly 1 counts as muted, so 2 reads as 0; on failure *muted is left
    // unchanged.
    if (result == KZ_CLIENT_OK) {
        *muted = value == 1 ? 1 : 0;
    }
    return result;
}
