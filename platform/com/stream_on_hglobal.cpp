// A stream over a movable global memory block: a position, and the block
// locked only for the length of each call, so the owner may read it between
// calls as Windows lets it.
#include <atomic>
#include <cstring>

#include "platform/com/stream.h"

namespace {

// The block is locked only inside Read and Write, never between calls. The position does not
// depend on the block's size and may lie past its end.
class GlobalStream final : public IStream {
  public:
    GlobalStream(HGLOBAL memory, bool deleteOnRelease)
        : memory_(memory), deleteOnRelease_(deleteOnRelease) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        // All three ids answer with the same pointer. This is valid because each interface derives
        // singly from the one before it.
        if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
            AddRef();
            *object = static_cast<IStream*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    // Destruction happens only here, since the destructor is private. The block is freed first
    // when deleteOnRelease was asked for.
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            if (deleteOnRelease_) {
                GlobalFree(memory_);
            }
            delete this;
        }
        return left;
    }

    HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
        if (buffer == nullptr && count != 0) {
            return STG_E_INVALIDPOINTER;
        }
        const ULONGLONG size = GlobalSize(memory_);
        // Reads the bytes from the position to the block's end, at most count. Size 10, position 8
        // and count 5 give 2 bytes. A position at or past the end reads 0 bytes and still
        // succeeds.
        const ULONG n = position_ >= size
                            ? 0
                            : static_cast<ULONG>(std::min<ULONGLONG>(count, size - position_));
        if (n > 0) {
            auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(memory_));
            if (bytes == nullptr) {
                return E_FAIL;
            }
            std::memcpy(buffer, bytes + position_, n);
            GlobalUnlock(memory_);
            position_ += n;
        }
        if (read != nullptr) {
            *read = n;
        }
        return S_OK;
    }

    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
        if (buffer == nullptr && count != 0) {
            return STG_E_INVALIDPOINTER;
        }
        // written is zeroed first so that every failure below reports no bytes written.
        if (written != nullptr) {
            *written = 0;
        }
        if (count == 0) {
            return S_OK;
        }
        const ULONGLONG end = position_ + count;
        // The block grows only when the write ends past it. For example, size 4, position 10 and
        // count 3 reallocate it to 13 bytes.
        if (end > GlobalSize(memory_) && GlobalReAlloc(memory_, end, GMEM_MOVEABLE) == nullptr) {
            return STG_E_MEDIUMFULL;
        }
        auto* bytes = static_cast<std::uint8_t*>(GlobalLock(memory_));
        if (bytes == nullptr) {
            return E_FAIL;
        }
        std::memcpy(bytes + position_, buffer, count);
        GlobalUnlock(memory_);
        position_ = end;
        if (written != nullptr) {
            *written = count;
        }
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        LONGLONG base = 0;
        switch (origin) {
            case STREAM_SEEK_SET:
                break;
            case STREAM_SEEK_CUR:
                base = static_cast<LONGLONG>(position_);
                break;
            case STREAM_SEEK_END:
                base = static_cast<LONGLONG>(GlobalSize(memory_));
                break;
            default:
                return STG_E_INVALIDFUNCTION;
        }
        // A position before the start is refused; one past the end is kept.
        if ((move.QuadPart < 0 && -move.QuadPart > base)) {
            return STG_E_INVALIDFUNCTION;
        }
        // From STREAM_SEEK_END with size 5, a move of -5 gives position 0 and -6 was refused
        // above. Positive moves past the end are kept.
        position_ = static_cast<ULONGLONG>(base + move.QuadPart);
        if (newPosition != nullptr) {
            newPosition->QuadPart = position_;
        }
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER size) override {
        // Sizes above 32 bits are refused before the cast to SIZE_T. The position is not moved, so
        // after shrinking it may lie past the end, and reads then return 0 bytes.
        if (size.QuadPart > 0xFFFFFFFFull) {
            return STG_E_MEDIUMFULL;
        }
        return GlobalReAlloc(memory_, static_cast<SIZE_T>(size.QuadPart), GMEM_MOVEABLE) != nullptr
                   ? S_OK
                   : STG_E_MEDIUMFULL;
    }

    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT Commit(DWORD) override { return S_OK; }  // memory has nothing to commit
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }

    HRESULT Stat(STATSTG* stat, DWORD) override {
        if (stat == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        *stat = STATSTG{};
        // Every other field stays zero. pwcsName stays null, so the caller frees no name whatever
        // the flags are.
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = GlobalSize(memory_);
        return S_OK;
    }

    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

  private:
    ~GlobalStream() = default;

    HGLOBAL memory_;
    bool deleteOnRelease_;
    // Starts at 1 for the pointer CreateStreamOnHGlobal hands out, so the creator releases once
    // without an AddRef of its own.
    std::atomic<ULONG> references_{1};
    ULONGLONG position_ = 0;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, LPSTREAM* stream) {
    if (stream == nullptr) {
        return E_POINTER;
    }
    *stream = nullptr;
    if (memory == nullptr) {
        // A null handle gets a new empty movable block, which is freed with the stream only when
        // deleteOnRelease is set.
        memory = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (memory == nullptr) {
            return E_OUTOFMEMORY;
        }
    } else if (GlobalSize(memory) == 0 && GetLastError() == ERROR_INVALID_HANDLE) {
        // A size of zero alone is not refused, because an empty block is valid. The handle is
        // taken as naming no block only when the last error also reads ERROR_INVALID_HANDLE.
        return E_INVALIDARG;
    }
    *stream = new GlobalStream(memory, deleteOnRelease != FALSE);
    return S_OK;
}
