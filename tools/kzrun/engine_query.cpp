#include "tools/kzrun/engine_query.h"

#include <cstring>

#include "platform/streamclass/ks_client.h"
#include "shared/kz_drvio_tunnel.h"
#include "shared/kz_engine_message.h"
#include "shared/kz_property_sets.h"
#include "sim/usb/sim_usb_models.h"

namespace {

// Bits of the variant status word below the flags: the variant type.
constexpr std::uint32_t kVariantTypeMask = 0x00FFFFFF;

bool AskVariantStatus(PDEVICE_OBJECT fdo, std::uint32_t* word) {
    KzDrvIoRequest request{};
    request.Property = {KSPROPSETID_KzDrvIO, KSPROPERTY_KZDRVIO_ENGINE_MESSAGE,
                        KSPROPERTY_TYPE_GET};
    KzEngineMessage message{};
    message.word = KZ_ENGINE_MSG_GET_VARIANT_STATUS << 16;
    std::memcpy(request.payload, &message, sizeof message);
    request.payloadLength = sizeof message;
    KzDrvIoReply reply{};
    reply.capacity = KZ_DRVIO_PAYLOAD_BYTES;
    ULONG returned = 0;
    if (!NT_SUCCESS(
            KzKsFilterProperty(fdo, &request, sizeof request, &reply, sizeof reply, &returned)) ||
        reply.length < sizeof(std::uint32_t)) {
        return false;
    }
    std::memcpy(word, reply.data, sizeof *word);
    return *word != KZ_ENGINE_NO_ENGINE && (*word & KZ_METER_WORD_FLAG) != 0;
}

}  // namespace

bool KzStreamBypassesEngine(const KzSimUsbModel& model) {
    return model.speed == KzUsbSpeed::High && model.only48k;
}

KzEngineReport KzQueryEngine(PDEVICE_OBJECT fdo, std::uint16_t productId,
                             std::uint32_t selectedInput) {
    KzEngineReport report;
    std::uint32_t word = 0;
    report.answered = AskVariantStatus(fdo, &word);
    if (report.answered) {
        report.variantType = word & kVariantTypeMask;
        report.variantActive = (word & KZ_VARIANT_STATUS_ACTIVE) != 0;
    }
    // The model's stream: the Catrix Z5 family streams past the tone engine, the eight-input
    // models hand it the inputs routed to it.
    const KzSimUsbModel* model = KzSimFindModel(productId);
    if (model == nullptr) {
        return report;
    }
    report.deviceInputs = model->inChannels;
    if (KzStreamBypassesEngine(*model)) {
        report.bypassed = true;
        report.inputPath = "direct: each device input through its own converter";
    } else if (model->stream32Bit) {
        report.inputPath = "tone engine, from the device inputs routed to it (of " +
                           std::to_string(model->inChannels) + ")";
    } else {
        report.inputPath = "tone engine, from input selection " + std::to_string(selectedInput);
    }
    // The Catrix Z5 family's converters and the MIDI-pipe models' engine input keep the two
    // inputs apart; the desktop interfaces and the eight-input models hand the engine their
    // first input on both of its channels.
    if (report.bypassed || model->pipeLayout == 1) {
        report.inputOfChannel = {0, 1};
    } else {
        report.inputOfChannel = {0, 0};
    }
    return report;
}

std::string KzDescribeInputsReached(const KzEngineReport& engine) {
    if (engine.inputOfChannel.size() != 2 || engine.deviceInputs == 0) {
        return {};
    }
    const std::string to = engine.bypassed ? "the capture pin" : "the tone engine";
    auto name = [&](std::uint32_t input) {
        const std::string side = engine.deviceInputs == 2 ? (input == 0 ? " (L)" : " (R)") : "";
        return std::to_string(input + 1) + side;
    };
    std::string reached;
    std::uint32_t count = 0;
    if (engine.inputOfChannel[0] == engine.inputOfChannel[1]) {
        reached = "only device input " + name(engine.inputOfChannel[0]) + " reaches " + to +
                  ", on both channels";
        count = 1;
    } else {
        reached = "device inputs " + name(engine.inputOfChannel[0]) + " and " +
                  name(engine.inputOfChannel[1]) + " reach " + to + " (as L and R)";
        count = 2;
    }
    if (engine.deviceInputs <= count) {
        return reached;
    }
    // The inputs after those that reach it (the ones that reach it are the first).
    if (engine.deviceInputs == count + 1) {
        return reached + "; input " + name(count) + " does not";
    }
    return reached + "; inputs " + std::to_string(count + 1) + " to " +
           std::to_string(engine.deviceInputs) + " do not";
}
