// Movable global memory and a stream over it: lock counts, the block that
// never moves while locked, what the process report lists, and the stream's
// reads, writes, seeks and size as a memory stream answers them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/com/stream.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

class MovableMemoryTest : public Win32Fixture {};

TEST_F(MovableMemoryTest, LocksAreCountedAndALockedBlockNeverMoves) {
    HGLOBAL memory = GlobalAlloc(GHND, 16);
    ASSERT_NE(memory, nullptr);
    EXPECT_LT(reinterpret_cast<ULONG_PTR>(memory), 0x100000000ull);
    EXPECT_EQ(GlobalSize(memory), 16u);
    auto* first = static_cast<unsigned char*>(GlobalLock(memory));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[15], 0);  // cleared
    EXPECT_EQ(GlobalLock(memory), first);
    EXPECT_EQ(GlobalReAlloc(memory, 64, GMEM_MOVEABLE), nullptr);  // locked: it stays
    EXPECT_TRUE(GlobalUnlock(memory));                             // one lock left
    SetLastError(7);
    EXPECT_FALSE(GlobalUnlock(memory));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_FALSE(GlobalUnlock(memory));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    EXPECT_EQ(GlobalReAlloc(memory, 64, GMEM_MOVEABLE), memory);
    EXPECT_EQ(GlobalSize(memory), 64u);

    // Left behind, the block shows in the report; freed, it is gone.
    EXPECT_EQ(KzWinReportProcess(process_).items,
              std::vector<std::string>{"global memory of 64 bytes not freed"});
    EXPECT_EQ(GlobalFree(memory), nullptr);
    EXPECT_EQ(GlobalFree(memory), memory);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    const struct {
        UINT flags;
        SIZE_T bytes;
        DWORD error;
    } refused[] = {
        {GMEM_FIXED, 16, ERROR_INVALID_PARAMETER},  // a fixed block's handle is its address
        {GMEM_MOVEABLE | 0x1000, 16, ERROR_INVALID_PARAMETER},
        {GMEM_MOVEABLE, 0x80000000u, ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const auto& c : refused) {
        SetLastError(0);
        EXPECT_EQ(GlobalAlloc(c.flags, c.bytes), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Another process's handle names nothing here.
    KzProcess other(u"other.exe", 32);
    HGLOBAL theirs = nullptr;
    {
        KzProcessScope scope(&other);
        theirs = GlobalAlloc(GMEM_MOVEABLE, 4);
    }
    EXPECT_EQ(GlobalLock(theirs), nullptr);
    EXPECT_EQ(GlobalSize(theirs), 0u);
    KzProcessScope scope(&other);
    EXPECT_EQ(GlobalFree(theirs), nullptr);
}

LARGE_INTEGER Offset(LONGLONG value) {
    LARGE_INTEGER offset{};
    offset.QuadPart = value;
    return offset;
}

TEST_F(MovableMemoryTest, AStreamReadsWritesAndSeeksOverTheBlock) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 5);
    std::memcpy(GlobalLock(memory), "hello", 5);
    GlobalUnlock(memory);
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(memory, FALSE, &stream), S_OK);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(stream->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown->Release(), 1u);

    char text[8] = {};
    ULONG read = 0;
    EXPECT_EQ(stream->Read(text, 3, &read), S_OK);
    EXPECT_EQ(std::string(text, read), "hel");
    EXPECT_EQ(stream->Read(text, 8, &read), S_OK);  // the rest, then nothing
    EXPECT_EQ(std::string(text, read), "lo");
    EXPECT_EQ(stream->Read(text, 8, &read), S_OK);
    EXPECT_EQ(read, 0u);

    ULARGE_INTEGER position{};
    const struct {
        LONGLONG move;
        DWORD origin;
        HRESULT result;
        ULONGLONG position;
    } seeks[] = {
        {1, STREAM_SEEK_SET, S_OK, 1},
        {2, STREAM_SEEK_CUR, S_OK, 3},
        {-1, STREAM_SEEK_END, S_OK, 4},
        {-6, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 4},  // before the start: refused
        {0, 7, STG_E_INVALIDFUNCTION, 4},
    };
    for (const auto& c : seeks) {
        EXPECT_EQ(stream->Seek(Offset(c.move), c.origin, &position), c.result) << c.move;
        EXPECT_EQ(stream->Seek(Offset(0), STREAM_SEEK_CUR, &position), S_OK);
        EXPECT_EQ(position.QuadPart, c.position) << c.move;
    }
    // A write past the end grows the block.
    ULONG written = 0;
    EXPECT_EQ(stream->Write("p!", 2, &written), S_OK);
    EXPECT_EQ(written, 2u);
    STATSTG stat{};
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 6u);
    EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(memory)), 6), "hellp!");
    GlobalUnlock(memory);
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(GlobalFree(memory), nullptr);  // the stream left it to its owner

    // A stream that owns its block frees it; a handle that is none is refused.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    EXPECT_EQ(stream->Write("x", 1, nullptr), S_OK);
    stream->Release();
    EXPECT_EQ(CreateStreamOnHGlobal(reinterpret_cast<HGLOBAL>(0x1234), FALSE, &stream),
              E_INVALIDARG);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_POINTER);
}

}  // namespace
