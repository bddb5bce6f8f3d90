/*
 * Hands each SRB report to one observer set by KzStreamClassSetTraceSink; the sink and its context
 * are stored and read under one mutex, so a report never pairs a new sink with an old context.
 */
#include "platform/streamclass/srb_trace.h"

#include <mutex>

namespace {

std::mutex g_srbTraceLock;
KzSrbTraceSink g_sink = nullptr;
void* g_context = nullptr;

}  // namespace

void KzStreamClassSetTraceSink(KzSrbTraceSink sink, void* context) {
    std::lock_guard<std::mutex> hold(g_srbTraceLock);
    g_sink = sink;
    g_context = context;
}

void KzStreamClassTraceSrb(const HW_STREAM_REQUEST_BLOCK& srb, bool completed) {
    // The sink runs with the lock held, so installing or removing a sink waits for any report in
    // progress.
    std::lock_guard<std::mutex> hold(g_srbTraceLock);
    if (g_sink == nullptr) {
        return;
    }
    KzSrbTraceRecord record{};
    record.command = srb.Command;
    record.streamRequest = (srb.Flags & SRB_HW_FLAGS_STREAM_REQUEST) != 0;
    record.streamNumber =
        srb.StreamObject != nullptr ? static_cast<LONG>(srb.StreamObject->StreamNumber) : -1;
    record.status = completed ? srb.Status : STATUS_PENDING;
    record.completed = completed;
    record.streamState = srb.Command == SRB_SET_STREAM_STATE ? srb.CommandData.StreamState : 0;
    record.identity = &srb;
    g_sink(g_context, record);
}
