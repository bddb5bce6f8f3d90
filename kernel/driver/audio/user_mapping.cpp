/*
 * Keeps memory descriptors over one address space. A descriptor records its buffer and the
 * buffer's offset in its first page. Mapping sets the view to the page-aligned start and remembers
 * the current process. Unmapping and freeing check that record and bug-check on a mismatch. A
 * descriptor holds at most one view, so calls go map, unmap, then free.
 */
#include "kernel/driver/audio/user_mapping.h"

#include <cstdint>

#include "kernel/driver/audio/pool_alloc.h"
#include "platform/io/process.h"
#include "platform/kernel/verifier.h"

namespace {
constexpr std::uintptr_t kPageSize = 4096;
}  // namespace

KzMdl* KzMdlAllocate(void* buffer, std::uint32_t length) {
    if (buffer == nullptr) {
        return nullptr;
    }
    KzMdl* mdl = KzPoolNew<KzMdl>();
    if (mdl != nullptr) {
        mdl->buffer = buffer;
        mdl->length = length;
        // The low 12 bits of the address: a buffer at 0x12345 gives offset 0x345, and its view
        // later starts at 0x12000.
        mdl->byteOffset =
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer) & (kPageSize - 1));
    }
    return mdl;
}

void KzMdlBuildForNonPagedPool(KzMdl* mdl) {
    if (mdl != nullptr) {
        mdl->flags |= KZ_MDL_SOURCE_IS_NONPAGED_POOL;
    }
}

void* KzMdlMapIntoCurrentProcess(KzMdl* mdl) {
    // A second map while a view exists answers null.
    if (mdl == nullptr || mdl->view != nullptr) {
        return nullptr;
    }
    KzProcess* process = KzGetCurrentProcess();
    if (process == nullptr) {
        if ((mdl->flags & KZ_MDL_MAPPING_CAN_FAIL) == 0) {
            KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                       "user mapping from a system thread without MDL_MAPPING_CAN_FAIL");
        }
        return nullptr;
    }
    mdl->viewProcess = process;
    mdl->view = static_cast<std::uint8_t*>(mdl->buffer) - mdl->byteOffset;
    return mdl->view;
}

void KzMdlUnmap(void* view, KzMdl* mdl) {
    if (mdl == nullptr || view == nullptr || mdl->view != view) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "unmapping a view that is not mapped");
    }
    if (KzGetCurrentProcess() != mdl->viewProcess) {
        KzBugCheck(INVALID_PROCESS_ATTACH_ATTEMPT,
                   "unmapping a user view outside the process that holds it");
    }
    mdl->view = nullptr;
    mdl->viewProcess = nullptr;
}

void KzMdlFree(KzMdl* mdl) {
    if (mdl != nullptr && mdl->view != nullptr) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "freeing a descriptor whose view remains");
    }
    KzPoolDelete(mdl);
}
