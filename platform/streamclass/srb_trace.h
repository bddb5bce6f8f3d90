// Stand-in: an observer of the SRBs that the stream class hands a
// minidriver, in the order it hands them (the runner lists them). Device and
// control SRBs are reported when sent and again when complete; data SRBs
// when sent.
#pragma once

#include "platform/streamclass/stream_class.h"

struct KzSrbTraceRecord {
    SRB_COMMAND command;
    bool streamRequest;  // false: a device SRB
    LONG streamNumber;   // -1 when the SRB names no stream
    NTSTATUS status;     // STATUS_PENDING when sent, the SRB's status when complete
    bool completed;
    ULONG streamState;     // SRB_SET_STREAM_STATE: the state asked for (else 0)
    const void* identity;  // the same for both reports of one SRB
};

using KzSrbTraceSink = void (*)(void* context, const KzSrbTraceRecord& record);

// Installs the observer (null removes it); it is called in the thread that
// sends or completes the SRB, never at raised IRQL.
void KzStreamClassSetTraceSink(KzSrbTraceSink sink, void* context);
// The stream class's side: reports one SRB to the observer, if any.
void KzStreamClassTraceSrb(const HW_STREAM_REQUEST_BLOCK& srb, bool completed);
