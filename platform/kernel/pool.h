// Non-paged and paged pool with tags. Every block is tracked (tag, size, order
// of allocation) so that tests and the simulated machine can report leaks.
// Fresh blocks are NOT zeroed: they are filled with KZ_POOL_FILL_BYTE so that
// code which forgets to clear what it allocates shows up in tests. Freeing a
// block twice, freeing an unknown pointer or freeing with the wrong tag is a
// bug check. Non-paged allocations need IRQL <= DISPATCH_LEVEL, paged ones
// IRQL <= APC_LEVEL.
//
// Machine set-up and tests:
//   KzPoolFailNthAllocation(n): the n-th allocation from now fails (1 = the next);
//   KzPoolFailAllAllocations(on): every allocation fails while on;
//   KzPoolMark() / KzPoolOutstandingSince(mark): blocks allocated after a mark
//   and not yet freed; KzPoolLeakReport(mark): a readable list of them;
//   KzPoolReset(): frees every tracked block and clears failure injection.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/kernel/nt_types.h"

inline constexpr unsigned char KZ_POOL_FILL_BYTE = 0xA5;

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes);  // tag 'None'
VOID ExFreePoolWithTag(PVOID block, ULONG tag);
VOID ExFreePool(PVOID block);

// Tags are four characters, written first-to-last in memory: KzPoolTag("KzDr").
constexpr ULONG KzPoolTag(const char (&text)[5]) {
    return static_cast<ULONG>(static_cast<unsigned char>(text[0])) |
           static_cast<ULONG>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<ULONG>(static_cast<unsigned char>(text[3])) << 24;
}

struct KzPoolBlockInfo {
    PVOID address;
    SIZE_T size;
    ULONG tag;
    POOL_TYPE type;
    ULONGLONG sequence;  // allocation order, from 1
};

void KzPoolFailNthAllocation(ULONG n);
void KzPoolFailAllAllocations(bool on);
ULONGLONG KzPoolMark();
std::vector<KzPoolBlockInfo> KzPoolOutstandingSince(ULONGLONG mark);
std::size_t KzPoolOutstandingCount();
SIZE_T KzPoolOutstandingBytes();
// "2 pool blocks leaked:\n  tag 'KzDr' 64 bytes (allocation #12)\n..." or "" when none.
std::string KzPoolLeakReport(ULONGLONG mark = 0);
std::string KzPoolTagText(ULONG tag);
void KzPoolReset();
// True when [start, start + bytes) lies in one live non-paged block of whole
// pages (the blocks a driver may map into a user process).
bool KzPoolIsInPageBlock(const void* start, SIZE_T bytes);

// Base for kernel objects that live in pool: `new (NonPagedPool) T(...)`
// allocates from tracked pool (nullptr without memory, the constructor is then
// not run) and `delete` frees there. Plain `new T` does not compile for them.
class KzPoolObject {
  public:
    static void* operator new(std::size_t size, POOL_TYPE poolType) noexcept;
    static void* operator new(std::size_t size, POOL_TYPE poolType, ULONG tag) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, POOL_TYPE) noexcept;
    static void operator delete(void* block, POOL_TYPE, ULONG) noexcept;
    static void* operator new[](std::size_t size, POOL_TYPE poolType) noexcept = delete;
};

// Tag of blocks that KzPoolObject's operator new allocates without a tag.
inline constexpr ULONG KZ_POOL_OBJECT_TAG = KzPoolTag("KzOb");
