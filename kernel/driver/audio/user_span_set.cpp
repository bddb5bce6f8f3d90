/*
 * Allocates zeroed non-paged buffers rounded up to whole pages, each with a memory descriptor and,
 * on request, a view in the calling process, and groups thirteen of them with a table of their
 * kernel addresses. KzUserSpanSet::Allocate builds the spans in order through
 * KzUserSpan::Allocate, stops at the first failure and then frees everything it built. Teardown
 * runs view, then descriptor, then buffer, and the view is removed in the process recorded when it
 * was made.
 */
#include "kernel/driver/audio/user_span_set.h"

#include <cstring>

#include "kernel/driver/audio/pool_alloc.h"
#include "platform/io/process.h"

namespace {
constexpr ULONG kSpanTag = KzPoolTag("KzUs");
}  // namespace

bool KzUserSpan::Allocate(bool map, std::uint64_t size) {
    // Returns before Free, so a zero size leaves any buffer already held in place.
    if (size == 0) {
        return true;
    }
    if (size > KZ_USER_SPAN_MAX_BYTES) {
        return false;
    }
    Free();
    // Whole pages: a view shows whole pages, and none of them may hold another block.
    const std::uint64_t bytes = (size + KZ_PAGE_SIZE - 1) / KZ_PAGE_SIZE * KZ_PAGE_SIZE;
    buffer_ = static_cast<std::uint8_t*>(
        ExAllocatePoolWithTag(NonPagedPool, static_cast<SIZE_T>(bytes), kSpanTag));
    if (buffer_ == nullptr) {
        return false;
    }
    std::memset(buffer_, 0, static_cast<std::size_t>(bytes));
    // The descriptor describes the requested `size` bytes; the rounding only sizes the pool block,
    // whose tail is zeroed.
    mdl_ = IoAllocateMdl(buffer_, static_cast<ULONG>(size), FALSE, FALSE, nullptr);
    if (mdl_ == nullptr) {
        ExFreePoolWithTag(buffer_, kSpanTag);
        buffer_ = nullptr;
        return false;
    }
    size_ = size;
    map_ = map ? 1 : 0;
    if (map) {
        MmBuildMdlForNonPagedPool(mdl_);
        // The flag is on only for the mapping call, which then returns null on failure instead of
        // raising.
        mdl_->MdlFlags |= MDL_MAPPING_CAN_FAIL;
        userAddress_ = MmMapLockedPagesSpecifyCache(mdl_, UserMode, MmCached, nullptr, FALSE,
                                                    NormalPagePriority);
        mdl_->MdlFlags &= ~MDL_MAPPING_CAN_FAIL;
        owner_ = userAddress_ != nullptr ? PsGetCurrentProcess() : nullptr;
    }
    return true;
}

void KzUserSpan::Free() {
    if (userAddress_ != nullptr) {
        // Elsewhere the view is not in the current address space, so the thread attaches to the
        // owner to unmap it and detaches after.
        if (PsGetCurrentProcess() == owner_) {
            MmUnmapLockedPages(userAddress_, mdl_);
        } else {
            KAPC_STATE attach;
            KeStackAttachProcess(owner_, &attach);
            MmUnmapLockedPages(userAddress_, mdl_);
            KeUnstackDetachProcess(&attach);
        }
        userAddress_ = nullptr;
    }
    if (mdl_ != nullptr) {
        IoFreeMdl(mdl_);
        mdl_ = nullptr;
    }
    if (buffer_ != nullptr) {
        ExFreePoolWithTag(buffer_, kSpanTag);
    }
    buffer_ = nullptr;
    size_ = 0;
    map_ = 0;
    owner_ = nullptr;
}

bool KzUserSpanSet::Allocate(const KzEngineFormat* inFormat, const KzEngineFormat* outFormat,
                             std::uint32_t frames) {
    Free();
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
        // Zero frames give zero-byte spans, which Allocate accepts with no buffer; the buffer()
        // test then fails the set. For 480 frames at 8 bytes per frame a span asks for 3840 bytes.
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
        KzPoolDelete(span);  // its view goes in the owner's process
        span = nullptr;
    }
    KzPoolDelete(addresses_);
    addresses_ = nullptr;
}
