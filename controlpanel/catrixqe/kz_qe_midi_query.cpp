// The CatrixQe-family units' set, query and notice messages.
#include "controlpanel/catrixqe/kz_qe_midi_query.h"

#include <memory>

#include "devmgr/kmsg/kz_direct_midi.h"
#include "shared/kz_result.h"

namespace {

bool Failed(std::uint32_t result) {
    return (result & 0x80000000u) != 0;
}

std::unique_ptr<KzQeMIDIQuery> g_query;

}  // namespace

void ParseQeSysExReply(KzQeMIDIQuery* query, const std::uint8_t* bytes, std::uint32_t length) {
    std::int32_t value = -1;
    if (query == nullptr) {
        return;
    }
    switch (KzQeReadMessage(bytes, length, &value)) {
        case KzQeSysExKind::Notice:
            query->Notice();
            break;
        case KzQeSysExKind::Value:
            query->StoreReply(value);
            break;
        case KzQeSysExKind::Ignored:
            break;
    }
}

KzQeMIDIQuery::~KzQeMIDIQuery() {
    Detach();
}

std::uint32_t KzQeMIDIQuery::Attach(KzDirectMidiService* service) {
    Detach();
    service_ = service;
    if (service == nullptr) {
        lastError_ = KZ_E_FAIL;
        return KZ_E_FAIL;
    }
    std::uint32_t result = service->OpenOut();
    if (!Failed(result)) {
        result = service->OpenIn(&KzQeMIDIQuery::OnShortMessage, &KzQeMIDIQuery::OnSysEx, this);
    }
    if (Failed(result)) {
        lastError_ = result;
    }
    return result;
}

std::uint32_t KzQeMIDIQuery::Detach() {
    if (service_ != nullptr) {
        service_->CloseIn();
        service_->CloseOut();
        service_ = nullptr;
    }
    return 0;
}

void KzQeMIDIQuery::OnShortMessage(std::uint32_t, void*) {}

void KzQeMIDIQuery::OnSysEx(const std::uint8_t* bytes, std::uint32_t length, void* context) {
    ParseQeSysExReply(static_cast<KzQeMIDIQuery*>(context), bytes, length);
}

void KzQeMIDIQuery::StoreReply(std::int32_t value) {
    value_.store(value);
    reply_.Set();
}

void KzQeMIDIQuery::Notice() {
    // The pair may change under the listener; a callback without its context does nothing.
    const KzQeNoticeCallback callback = notice_.load();
    void* context = noticeContext_.load();
    if (callback != nullptr && context != nullptr) {
        callback(context);
    }
}

void KzQeMIDIQuery::SetNoticeCallback(KzQeNoticeCallback callback, void* context) {
    // Cleared callback first, set context first: the listener never pairs a
    // new callback with an old context.
    notice_.store(nullptr);
    noticeContext_.store(context);
    notice_.store(callback);
}

std::int32_t KzQeMIDIQuery::Query(std::uint8_t parameter, int attempts) {
    // Without a service the unit cannot answer: that is a failure the page
    // reports, not a silent -1 it would take for a value never asked.
    if (service_ == nullptr) {
        lastError_ = KZ_E_FAIL;
        return -1;
    }
    reply_.Reset();
    value_.store(-1);
    std::uint8_t message[KZ_QE_MESSAGE_BYTES];
    KzQeFillMessage(message, KZ_QE_QUERY, parameter, 0);
    std::int32_t value = -1;
    for (int attempt = 0; attempt < attempts && value < 0; ++attempt) {
        const std::uint32_t result = service_->Send(message, KZ_QE_MESSAGE_BYTES);
        if (Failed(result)) {
            lastError_ = result;
        } else if (reply_.Wait(KZ_QE_REPLY_WAIT_MS)) {
            value = value_.load();
        } else {
            lastError_ = KZ_E_MIDI_TIMEOUT;
        }
    }
    return value;
}

std::int32_t KzQeMIDIQuery::GetRoutingMode() {
    return Query(KZ_QE_ROUTING_MODE, 2);
}

std::int32_t KzQeMIDIQuery::GetMonitorLevel() {
    return Query(KZ_QE_MONITOR_LEVEL, 1);
}

std::uint32_t KzQeMIDIQuery::SendSet(std::uint8_t parameter, std::uint32_t value) {
    if (service_ == nullptr) {
        return KZ_E_FAIL;
    }
    std::uint8_t message[KZ_QE_MESSAGE_BYTES];
    KzQeFillMessage(message, KZ_QE_SET, parameter, value);
    const std::uint32_t result = service_->Send(message, KZ_QE_MESSAGE_BYTES);
    if (Failed(result)) {
        lastError_ = result;
    }
    return result;
}

std::uint32_t KzQeMIDIQuery::SetRoutingMode(std::uint32_t mode) {
    // The mode travels in the last nibble byte; it must stay a data byte.
    return SendSet(KZ_QE_ROUTING_MODE, mode & 0x0F);
}

std::uint32_t KzQeMIDIQuery::SetMonitorLevel(std::uint32_t level) {
    return SendSet(KZ_QE_MONITOR_LEVEL, level);
}

KzQeMIDIQuery* KzQeQuery() {
    return g_query.get();
}

void KzQeQueryCreate() {
    if (g_query == nullptr) {
        g_query = std::make_unique<KzQeMIDIQuery>();
    }
}

void KzQeQueryDestroy() {
    g_query.reset();
}
