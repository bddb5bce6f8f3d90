/*
 * Wraps each mixer driver message in a free function that checks the selected service, packs its
 * arguments into a static ParamBlock owned by that function, and hands the block to the service
 * through Send or Query. Levels cross the wire as linear factors: setters convert with DbToLinear,
 * and getters convert replies with LinearToDb. Most getters zero a reply buffer, query, and copy
 * into the caller's outputs only when KzSucceeded holds. Meter reads share ReadMeter, and the
 * two-index getters share ReadGain or ReadFlag. KzSetDriverMessageService must be given a non-null
 * service before any wrapper sends anything.
 */
#include "controlpanel/mixer/kz_driver_messages.h"

#include <cstring>
#include <tuple>

#include "controlpanel/mixer/kz_level_laws.h"
#include "devmgr/kmsg/kz_driver_message_service.h"
#include "shared/kz_driver_message.h"

namespace {

KzDriverMessageService* g_service = nullptr;

// Meter channels of the driver: 0-7 the inputs, 8-15 the outputs, 10-13 the
// levels of the second monitor mix.
constexpr std::uint32_t kMeters = 8;
constexpr std::uint32_t kOutputMeterBase = 8;
constexpr std::uint32_t kLevels = 4;
constexpr std::uint32_t kLevelBase = 10;

// A parameter list in storage that outlives the call: one block per wrapper.
template <typename... T>
struct ParamBlock {
    // Copies of the arguments; pointers refers into this tuple, so a block must not be copied or
    // moved after Set, or the pointers would address the old object.
    std::tuple<T...> values;
    // Only Set fills this, so a block that was never Set holds indeterminate pointers; each
    // wrapper calls Set right before Send or Query.
    const void* pointers[sizeof...(T)];
    // Byte widths come from the types, not the values: ParamBlock<uint8_t, uint8_t, float> gives
    // {1, 1, 4}, telling the service how much to read behind each pointer.
    std::uint32_t sizes[sizeof...(T)] = {static_cast<std::uint32_t>(sizeof(T))...};

    void Set(T... v) {
        values = std::tuple<T...>(v...);
        std::apply(
            [this](auto&... each) {
                // The comma fold visits the tuple elements left to right, so pointers[0] is the
                // first argument, pointers[1] the second, and so on, in the same order as sizes.
                std::size_t i = 0;
                ((pointers[i++] = &each), ...);
            },
            values);
    }
};

template <typename... T>
KzResult Send(std::uint32_t id, ParamBlock<T...>& block) {
    // The count comes from the template pack, so it always equals the length of pointers and of
    // sizes.
    return g_service->SendMessage(id, sizeof...(T), block.pointers, block.sizes);
}

template <typename... T>
KzResult Query(std::uint32_t id, ParamBlock<T...>& block, void* reply, std::uint32_t size) {
    return g_service->SendAndReceive(id, sizeof...(T), block.pointers, block.sizes, reply, size);
}

// For messages that take no arguments: a count of 0 with null pointer and size arrays.
KzResult QueryNoParameters(std::uint32_t id, void* reply, std::uint32_t size) {
    return g_service->SendAndReceive(id, 0, nullptr, nullptr, reply, size);
}

// Turns any non-zero word into 1 before it is packed in a byte: 0x100 would become 0 by plain
// truncation, but gives 1 here.
std::uint8_t Flag(std::uint32_t value) {
    return value != 0 ? 1 : 0;
}

// A meter reading: a 32-bit clip flag, of which the low byte counts, then the
// level as a linear factor.
struct MeterReply {
    std::uint32_t clip;
    float level;
};
// Query is given sizeof reply, so this layout must stay 8 bytes, with the clip word first and the
// level second.
static_assert(sizeof(MeterReply) == 8);

KzResult ReadMeter(std::uint32_t id, std::uint8_t channel, float* dB, bool* clip) {
    static ParamBlock<std::uint8_t> block;
    static MeterReply reply;
    // Cleared before each query, so any field the reply leaves unfilled reads as zero rather than
    // as the previous reading.
    reply = {};
    block.Set(channel);
    const KzResult result = Query(id, block, &reply, sizeof reply);
    // Only the low byte of clip is tested, so 0x100 reads as no clip; a level of exactly 0 comes
    // out as -100 dB through LinearToDb.
    if (KzSucceeded(result)) {
        *clip = (reply.clip & 0xFF) != 0;
        *dB = LinearToDb(reply.level);
    }
    return result;
}

// Shared by the two matrix gain getters. The caller has already Set the two-index block; the reply
// is one linear float, converted to dB only on success.
KzResult ReadGain(std::uint32_t id, ParamBlock<std::uint8_t, std::uint8_t>& block, float* dB) {
    static float reply;
    reply = 0.0f;
    const KzResult result = Query(id, block, &reply, sizeof reply);
    if (KzSucceeded(result)) {
        *dB = LinearToDb(reply);
    }
    return result;
}

// Shared by the two matrix mute getters; any non-zero reply byte reads as muted.
KzResult ReadFlag(std::uint32_t id, ParamBlock<std::uint8_t, std::uint8_t>& block, bool* out) {
    static std::uint8_t reply;
    reply = 0;
    const KzResult result = Query(id, block, &reply, sizeof reply);
    if (KzSucceeded(result)) {
        *out = reply != 0;
    }
    return result;
}

}  // namespace

void KzSetDriverMessageService(KzDriverMessageService* service) {
    g_service = service;
}

KzDriverMessageService* KzSelectedDriverMessageService() {
    return g_service;
}

KzResult DrvSetInput(std::uint8_t input, std::uint8_t type) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    static ParamBlock<std::uint8_t, std::uint8_t> block;
    block.Set(input, type);
    return Send(KZ_DRVMSG_SET_INPUT, block);
}

KzResult DrvGetInput(std::uint8_t input, std::uint8_t* type) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    static ParamBlock<std::uint8_t> block;
    static std::uint8_t reply;
    reply = 0;
    block.Set(input);
    const KzResult result = Query(KZ_DRVMSG_GET_INPUT, block, &reply, sizeof reply);
    if (KzSucceeded(result)) {
        *type = reply;
    }
    return result;
}

KzResult DrvSetClockSource(std::uint8_t source) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    static ParamBlock<std::uint8_t> block;
    block.Set(source);
    return Send(KZ_DRVMSG_SET_CLOCK_SOURCE, block);
}

KzResult DrvGetClockSource(std::uint8_t* source) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    // The caller's byte is passed straight in as the one-byte reply buffer, without the
    // zero-then-copy-on-success step the other getters use.
    return QueryNoParameters(KZ_DRVMSG_GET_CLOCK_SOURCE, source, 1);
}

KzResult DrvSetMonitorMute(std::uint8_t input, std::uint8_t output, std::uint32_t mute) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    static ParamBlock<std::uint8_t, std::uint8_t, std::uint8_t> block;
    // The mute word goes through Flag, so any non-zero value, such as 2, sends 1.
    block.Set(input, output, Flag(mute));
    return Send(KZ_DRVMSG_SET_MONITOR_MUTE, block);
}

KzResult DrvGetMonitorMute(std::uint8_t input, std::uint8_t output, bool* mute) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    static ParamBlock<std::uint8_t, std::uint8_t> block;
    block.Set(input, output);
    return ReadFlag(KZ_DRVMSG_GET_MONITOR_MUTE, block, mute);
}

KzResult DrvSetMonitorGain(std::uint8_t input, std::uint8_t output, float dB) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    static ParamBlock<std::uint8_t, std::uint8_t, float> block;
    // The dB argument goes out as a linear factor: 0 dB sends 1.0, and -6 dB sends about 0.5.
    block.Set(input, output, DbToLinear(dB));
    return Send(KZ_DRVMSG_SET_MONITOR_GAIN, block);
}

KzResult DrvGetMonitorGain(std::uint8_t input, std::uint8_t output, float* dB) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    static ParamBlock<std::uint8_t, std::uint8_t> block;
    block.Set(input, output);
    return ReadGain(KZ_DRVMSG_GET_MONITOR_GAIN, block, dB);
}

KzResult DrvSetMonitorOutputGain(std::uint8_t output, float dB) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    static ParamBlock<std::uint8_t, float> block;
    block.Set(output, DbToLinear(dB));
    return Send(KZ_DRVMSG_SET_MONITOR_OUTPUT_GAIN, block);
}

KzResult DrvGetMonitorOutputGain(std::uint8_t output, float* dB) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    // Same steps as ReadGain, but with a single index, so this function packs and owns a
    // one-parameter block.
    static ParamBlock<std::uint8_t> block;
    static float reply;
    reply = 0.0f;
    block.Set(output);
    const KzResult result = Query(KZ_DRVMSG_GET_MONITOR_OUTPUT_GAIN, block, &reply, sizeof reply);
    if (KzSucceeded(result)) {
        *dB = LinearToDb(reply);
    }
    return result;
}

KzResult DrvSetStereoInputPair(std::uint8_t pair, std::uint8_t linked) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    static ParamBlock<std::uint8_t, std::uint8_t> block;
    block.Set(pair, linked);
    return Send(KZ_DRVMSG_SET_STEREO_INPUT_PAIR, block);
}

KzResult DrvGetStereoInputPair(std::uint8_t pair, std::uint8_t* linked) {
    *linked = 0;
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    static ParamBlock<std::uint8_t> block;
    block.Set(pair);
    // The reply is written straight into *linked. That byte was cleared at entry, so every early
    // failure still leaves it at 0.
    return Query(KZ_DRVMSG_GET_STEREO_INPUT_PAIR, block, linked, 1);
}

KzResult DrvSetOnboardMonitorLevel(float dB) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    static ParamBlock<float> block;
    block.Set(DbToLinear(dB));
    return Send(KZ_DRVMSG_SET_ONBOARD_MONITOR_LEVEL, block);
}

KzResult DrvGetOnboardMonitorLevel(float* dB) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    static float reply;
    reply = 0.0f;
    const KzResult result =
        QueryNoParameters(KZ_DRVMSG_GET_ONBOARD_MONITOR_LEVEL, &reply, sizeof reply);
    if (KzSucceeded(result)) {
        *dB = LinearToDb(reply);
    }
    return result;
}

KzResult DrvGetInputMeter(std::uint32_t meter, float* dB, bool* clip) {
    // An index of 8 or more fails with the same KZ_E_SERVICE_FAILED as a missing service. Valid
    // indices pass unchanged as meter channels 0 to 7.
    if (g_service == nullptr || meter >= kMeters) {
        return KZ_E_SERVICE_FAILED;
    }
    return ReadMeter(KZ_DRVMSG_GET_METER, static_cast<std::uint8_t>(meter), dB, clip);
}

KzResult DrvGetOutputMeter(std::uint32_t meter, float* dB, bool* clip) {
    // The range is checked before the service, so a bad index reports KZ_E_INVALIDARG even when no
    // device is selected.
    if (meter >= kMeters) {
        return KZ_E_INVALIDARG;
    }
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    // Output meter n is channel 8 + n, so output 3 reads channel 11.
    return ReadMeter(KZ_DRVMSG_GET_METER, static_cast<std::uint8_t>(kOutputMeterBase + meter), dB,
                     clip);
}

KzResult DrvGetLevel(std::uint32_t index, float* dB, bool* clip) {
    if (g_service == nullptr || index >= kLevels) {
        return KZ_E_SERVICE_FAILED;
    }
    // Level index i maps to channel 10 + i on the level message, so indices 0 to 3 give channels
    // 10 to 13. An index of 4 or more fails like a missing service.
    return ReadMeter(KZ_DRVMSG_GET_LEVEL, static_cast<std::uint8_t>(kLevelBase + index), dB, clip);
}

KzResult DrvSetVuSource(std::uint8_t source) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    static ParamBlock<std::uint8_t> block;
    block.Set(source);
    return Send(KZ_DRVMSG_SET_VU_SOURCE, block);
}

KzResult DrvGetVuSource(std::uint8_t* source) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    return QueryNoParameters(KZ_DRVMSG_GET_VU_SOURCE, source, 1);
}

KzResult DrvSetSecondMonitorMute(std::uint8_t mix, std::uint8_t channel, std::uint32_t mute) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    static ParamBlock<std::uint8_t, std::uint8_t, std::uint8_t> block;
    // The same Flag rule as the hardware matrix mute: any non-zero word is sent as 1.
    block.Set(mix, channel, Flag(mute));
    return Send(KZ_DRVMSG_SET_SECOND_MONITOR_MUTE, block);
}

KzResult DrvGetSecondMonitorMute(std::uint8_t mix, std::uint8_t channel, bool* mute) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    static ParamBlock<std::uint8_t, std::uint8_t> block;
    block.Set(mix, channel);
    return ReadFlag(KZ_DRVMSG_GET_SECOND_MONITOR_MUTE, block, mute);
}

KzResult DrvSetSecondMonitorGain(std::uint8_t mix, std::uint8_t channel, float dB) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    static ParamBlock<std::uint8_t, std::uint8_t, float> block;
    block.Set(mix, channel, DbToLinear(dB));
    return Send(KZ_DRVMSG_SET_SECOND_MONITOR_GAIN, block);
}

KzResult DrvGetSecondMonitorGain(std::uint8_t mix, std::uint8_t channel, float* dB) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    static ParamBlock<std::uint8_t, std::uint8_t> block;
    block.Set(mix, channel);
    return ReadGain(KZ_DRVMSG_GET_SECOND_MONITOR_GAIN, block, dB);
}

KzResult DrvGetRouting(std::uint8_t* mode) {
    if (g_service == nullptr) {
        return KZ_E_SERVICE_FAILED;
    }
    // As in DrvGetClockSource, the reply lands directly in *mode.
    return QueryNoParameters(KZ_DRVMSG_GET_ROUTING, mode, 1);
}
