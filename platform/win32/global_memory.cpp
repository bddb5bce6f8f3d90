// Movable global memory: blocks of a process by token, each with its lock
// count. A locked block never moves: GlobalReAlloc refuses it.
#include "platform/win32/global_memory.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/io/process.h"
#include "platform/win32/user_process.h"

namespace {

// One block: the process that owns it, its bytes, and how many GlobalLock calls have not been
// undone.
struct Block {
    ULONG process = 0;
    std::vector<std::uint8_t> bytes;
    unsigned locks = 0;
};

// Tokens start here and step by 8, so the first two blocks get 0x700004 and 0x70000C.
constexpr ULONG_PTR kFirstToken = 0x00700004;
// The largest block: what a 32-bit process could hold.
constexpr SIZE_T kLargest = 0x7FFF0000;

// Guards both the block map and the next token.
std::mutex g_globalMemoryLock;
std::map<ULONG_PTR, Block> g_blocks;
ULONG_PTR g_globalMemoryNext = kFirstToken;

// With the lock held: the calling process's block of a handle, or null.
Block* BlockLocked(HGLOBAL memory) {
    // A token of another process reads as unknown, so every call below fails on it with
    // ERROR_INVALID_HANDLE.
    auto it = g_blocks.find(reinterpret_cast<ULONG_PTR>(memory));
    if (it == g_blocks.end() || it->second.process != KzWinCurrentProcess()->Id()) {
        return nullptr;
    }
    return &it->second;
}

// The process exits: what it did not free goes with it.
void FreeProcessBlocks(KzProcess* process) {
    std::lock_guard<std::mutex> hold(g_globalMemoryLock);
    std::erase_if(g_blocks,
                  [id = process->Id()](const auto& entry) { return entry.second.process == id; });
}

// The comma expression makes the registration run during static initialization; the bool only
// holds the result.
const bool g_rundownAdded = (KzProcessAddRundownRoutine(&FreeProcessBlocks), true);

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    // GMEM_MOVEABLE is required, and GMEM_ZEROINIT is the only other bit allowed. GHND passes,
    // while GMEM_FIXED (0) and any unknown bit fail.
    if ((flags & GMEM_MOVEABLE) == 0 || (flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The size is checked before any bytes are reserved, so an oversized request fails with an
    // error and does not reach the vector.
    if (bytes > kLargest) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Block block;
    block.process = KzWinCurrentProcess()->Id();
    block.bytes.assign(bytes, 0);  // always cleared: no stale bytes of the host
    std::lock_guard<std::mutex> hold(g_globalMemoryLock);
    const ULONG_PTR token = g_globalMemoryNext;
    // The token is taken and advanced under the lock, so concurrent allocations never share one.
    g_globalMemoryNext += 8;
    g_blocks.emplace(token, std::move(block));
    return reinterpret_cast<HGLOBAL>(token);
}

// The flags are not read: bytes added by growing are always zero, and bytes past a shrunken size
// are dropped.
HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT) {
    if (bytes > kLargest) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(g_globalMemoryLock);
    Block* block = BlockLocked(memory);
    // A locked block is refused because resizing the vector may move its storage, which would
    // leave the address GlobalLock returned naming old bytes.
    if (block == nullptr || block->locks != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    block->bytes.resize(bytes, 0);
    return memory;
}

LPVOID GlobalLock(HGLOBAL memory) {
    std::lock_guard<std::mutex> hold(g_globalMemoryLock);
    Block* block = BlockLocked(memory);
    if (block == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A block of 0 bytes, from GlobalAlloc or a GlobalReAlloc to 0, has no address: the lock fails
    // with ERROR_DISCARDED and the count stays unchanged.
    if (block->bytes.empty()) {
        SetLastError(ERROR_DISCARDED);
        return nullptr;
    }
    // Locks nest: each GlobalLock raises the count, each GlobalUnlock lowers it, and GlobalReAlloc
    // waits for it to reach 0.
    ++block->locks;
    return block->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL memory) {
    std::lock_guard<std::mutex> hold(g_globalMemoryLock);
    Block* block = BlockLocked(memory);
    if (block == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (block->locks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    // The last unlock answers FALSE but clears the error so callers can tell it from a failure.
    // With two locks, the unlocks answer TRUE, then FALSE with ERROR_SUCCESS, then FALSE with
    // ERROR_NOT_LOCKED.
    if (--block->locks == 0) {
        SetLastError(ERROR_SUCCESS);
        return FALSE;
    }
    return TRUE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
    std::lock_guard<std::mutex> hold(g_globalMemoryLock);
    Block* block = BlockLocked(memory);
    if (block == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return block->bytes.size();
}

HGLOBAL GlobalFree(HGLOBAL memory) {
    std::lock_guard<std::mutex> hold(g_globalMemoryLock);
    // On failure the handle itself comes back, not null.
    if (BlockLocked(memory) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return memory;
    }
    // The lock count is not consulted: a locked block is erased as well.
    g_blocks.erase(reinterpret_cast<ULONG_PTR>(memory));
    return nullptr;
}

// A 16-byte block left unfreed gives the line "global memory of 16 bytes not freed".
std::vector<std::string> KzWinOpenGlobalMemory(ULONG processId) {
    std::lock_guard<std::mutex> hold(g_globalMemoryLock);
    std::vector<std::string> lines;
    for (const auto& [token, block] : g_blocks) {
        if (block.process == processId) {
            lines.push_back("global memory of " + std::to_string(block.bytes.size()) +
                            " bytes not freed");
        }
    }
    return lines;
}
