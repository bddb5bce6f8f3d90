#include "kernel/driver/audio/user_span_set.h"

#include <cstring>

#include "kernel/driver/audio/pool_alloc.h"
#include "platform/io/process.h"

namespace {
constexpr ULONG kSpanTag = KzPoolTag("KzUs");
}  // namespace

bool KzUserSpan::Allocate(bool map, std::uint64_t size) {
    if (size == 0) {
        return true;
    }
    if (size > KZ_USER_SPAN_MAX_BYTES || !Free()) {
        return false;
    }
    buffer_ = static_cast<std::uint8_t*>(
        ExAllocatePoolWithTag(NonPagedPool, static_cast<SIZE_T>(size), kSpanTag));
    if (buffer_ == nullptr) {
        return false;
    }
    mdl_ = KzMdlAllocate(buffer_, static_cast<std::uint32_t>(size));
    if (mdl_ == nullptr) {
        ExFreePoolWithTag(buffer_, kSpanTag);
        buffer_ = nullptr;
        return false;
    }
    size_ = size;
    map_ = map ? 1 : 0;
    if (map) {
        KzMdlBuildForNonPagedPool(mdl_);
        mdl_->flags |= KZ_MDL_MAPPING_CAN_FAIL;
        void* view = KzMdlMapIntoCurrentProcess(mdl_);
        mdl_->flags &= static_cast<std::uint16_t>(~KZ_MDL_MAPPING_CAN_FAIL);
        owner_ = KzGetCurrentProcess();
        userAddress_ =
            view != nullptr ? static_cast<std::uint8_t*>(view) + mdl_->byteOffset : nullptr;
    }
    return true;
}

bool KzUserSpan::Free() {
    if (userAddress_ != nullptr) {
        if (KzGetCurrentProcess() != owner_) {
            return false;
        }
        KzMdlUnmap(mdl_->view, mdl_);
        userAddress_ = nullptr;
    }
    KzMdlFree(mdl_);
    mdl_ = nullptr;
    if (buffer_ != nullptr) {
        ExFreePoolWithTag(buffer_, kSpanTag);
    }
    buffer_ = nullptr;
    size_ = 0;
    map_ = 0;
    owner_ = nullptr;
    return true;
}

bool KzUserSpanSet::Allocate(const KzEngineFormat* inFormat, const KzEngineFormat* outFormat,
                             std::uint32_t frames) {
    Free();
    for (const KzUserSpan* kept : spans_) {
        if (kept != nullptr) {
            return false;  // another process still sees a span of the previous set
        }
    }
    if (inFormat == nullptr || outFormat == nullptr) {
        return false;
    }
    inFormat_ = *inFormat;
    outFormat_ = *outFormat;
    frames_ = frames;
    // Products in 64 bits: a span larger than a descriptor can describe is refused by the span.
    const std::uint64_t inBytes = static_cast<std::uint64_t>(inFormat_.bytesPerFrame) * frames;
    const std::uint64_t outBytes = static_cast<std::uint64_t>(outFormat_.bytesPerFrame) * frames;

    bool complete = true;
    addresses_ = KzPoolNew<KzUserSpanAddresses>();
    complete = addresses_ != nullptr;
    for (std::uint32_t j = 0; j < KZ_USER_SPANS && complete; ++j) {
        spans_[j] = KzPoolNew<KzUserSpan>();
        complete = spans_[j] != nullptr && spans_[j]->Allocate(true, j == 0 ? inBytes : outBytes) &&
                   spans_[j]->buffer() != nullptr;
        if (complete) {
            addresses_->span[j] = spans_[j]->buffer();
            std::memset(spans_[j]->buffer(), KZ_USER_SPAN_FILL + j,
                        static_cast<std::size_t>(spans_[j]->size()));
        }
    }
    if (!complete) {
        Free();
        return false;
    }
    return true;
}

void KzUserSpanSet::Free() {
    for (auto& span : spans_) {
        if (span != nullptr && !span->Free()) {
            // Another process still sees this span: keep its record for the owner's release.
            continue;
        }
        KzPoolDelete(span);
        span = nullptr;
    }
    KzPoolDelete(addresses_);
    addresses_ = nullptr;
}
