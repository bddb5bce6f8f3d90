/*
 * Reads the driver's stream error counters through its legacy statistics command, and turns them
 * into the change over a span and a line of text. Now takes a snapshot, Since subtracts an earlier
 * snapshot from this one, and Describe prints the result, so the counts for a span are a later
 * Now() taken Since an earlier one.
 */
#include "tools/kzrun/stream_counters.h"

#include <cstdio>
#include <cstring>

#include "platform/streamclass/ks_client.h"
#include "shared/kz_drvio_tunnel.h"
#include "shared/kz_legacy_request.h"
#include "shared/kz_property_sets.h"

// The legacy statistics command over the tunnel property.
bool KzReadDriverStatistics(PDEVICE_OBJECT filter, KzStatisticsBlock* block) {
    KzDrvIoRequest request{};
    request.Property = {KSPROPSETID_KzDrvIO, KSPROPERTY_KZDRVIO_COMMAND, KSPROPERTY_TYPE_GET};
    // The command goes in the first payload element, and payloadLength gives the size of the reply
    // expected.
    request.payload[0] = KZ_CMD_STATISTICS;
    request.payloadLength = KZ_STATISTICS_REPLY_BYTES;
    KzDrvIoReply reply{};
    reply.capacity = KZ_DRVIO_PAYLOAD_BYTES;
    ULONG returned = 0;
    const NTSTATUS status =
        KzKsFilterProperty(filter, &request, sizeof(request), &reply, sizeof(reply), &returned);
    // A reply of any size other than the block's counts as a failure, so a partial block is never
    // copied.
    if (!NT_SUCCESS(status) || reply.length != sizeof(*block)) {
        return false;
    }
    std::memcpy(block, reply.data, sizeof(*block));
    return true;
}

KzStreamCounters KzStreamCounters::Now(PDEVICE_OBJECT filter) {
    KzStreamCounters c;
    KzStatisticsBlock block;
    if (!KzReadDriverStatistics(filter, &block)) {
        // A failed read returns the counters as default-constructed.
        return c;
    }
    c.renderUnderruns = block[KzStatRenderUnderrun];
    c.captureOverflows = block[KzStatCaptureOverflow];
    c.outPacketErrors = block[KzStatOutPacketErrors];
    c.inPacketErrors = block[KzStatInPacketErrors];
    c.lateStarts = block[KzStatBadStartFrame];
    return c;
}

// Each count is this one minus the earlier one, so `this` must be the later snapshot.
KzStreamCounters KzStreamCounters::Since(const KzStreamCounters& before) const {
    KzStreamCounters d;
    d.renderUnderruns = renderUnderruns - before.renderUnderruns;
    d.captureOverflows = captureOverflows - before.captureOverflows;
    d.outPacketErrors = outPacketErrors - before.outPacketErrors;
    d.inPacketErrors = inPacketErrors - before.inPacketErrors;
    d.lateStarts = lateStarts - before.lateStarts;
    return d;
}

std::string KzStreamCounters::Describe() const {
    char text[160];
    // snprintf cuts the text to the 160-byte buffer instead of writing past it; failed packets are
    // printed in before out.
    std::snprintf(text, sizeof text,
                  "render underruns %u, capture overflows %u, failed packets in %u / out %u, "
                  "late starts %u",
                  renderUnderruns, captureOverflows, inPacketErrors, outPacketErrors, lateStarts);
    return text;
}
