// Plain records shared by the tone engine, its blocks and its owner:
//  - KzEngineFormat: the 28-byte audio format record (engine, converters, PCM writers,
//    sample-rate converter, stream channels and span sets all read it);
//  - KzEngineContext: the host context every block, smoother and variant reads (rate, 1/rate)
//    and whose lock callbacks guard processing;
//  - KzEngineIo: the thirteen buffer pointers of one processing call;
// and the anti-denormal value that every part of the engine uses.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// Anti-denormal value (bit pattern 0x26901D7D): added in feedback paths and filter sums, the reset
// value of recursive state, smoother states and delay memory, and the target of a muting glide.
inline constexpr float KZ_ANTI_DENORMAL = 1e-15f;
static_assert(std::bit_cast<std::uint32_t>(KZ_ANTI_DENORMAL) == 0x26901D7Du);

// Audio format record. Layout is fixed: the driver and user-mode records copy it byte for byte.
struct KzEngineFormat {
    float rate;                   // sample rate in Hz
    std::uint32_t channels;       // 1, 2 or 6
    std::uint32_t bits;           // 16 or 24 for integer samples; 32 for float
    std::uint32_t bytesPerFrame;  // bytes of one frame of all channels
    std::uint32_t layout;         // KZ_LAYOUT_*: how channels map to the engine's inputs
    std::uint32_t sampleKind;     // KZ_SAMPLE_PCM or KZ_SAMPLE_FLOAT
    std::uint32_t flags;          // KZ_FORMAT_FLAG_*
};
static_assert(sizeof(KzEngineFormat) == 28);
static_assert(offsetof(KzEngineFormat, rate) == 0);
static_assert(offsetof(KzEngineFormat, channels) == 4);
static_assert(offsetof(KzEngineFormat, bits) == 8);
static_assert(offsetof(KzEngineFormat, bytesPerFrame) == 12);
static_assert(offsetof(KzEngineFormat, layout) == 16);
static_assert(offsetof(KzEngineFormat, sampleKind) == 20);
static_assert(offsetof(KzEngineFormat, flags) == 24);

// Sample kinds.
inline constexpr std::uint32_t KZ_SAMPLE_PCM = 1;
inline constexpr std::uint32_t KZ_SAMPLE_FLOAT = 3;

// Layouts: 1 every channel used; 2 both channels through the input analyser; 5 left only;
// 6 right only; 7 two mono streams (primary and second source).
inline constexpr std::uint32_t KZ_LAYOUT_ALL = 1;
inline constexpr std::uint32_t KZ_LAYOUT_ANALYSED = 2;
inline constexpr std::uint32_t KZ_LAYOUT_LEFT_ONLY = 5;
inline constexpr std::uint32_t KZ_LAYOUT_RIGHT_ONLY = 6;
inline constexpr std::uint32_t KZ_LAYOUT_TWO_STREAMS = 7;

// Format flags. Trim bits are read on the input side; invert bits on both sides.
inline constexpr std::uint32_t KZ_FORMAT_FLAG_TRIM_LEFT = 1;
inline constexpr std::uint32_t KZ_FORMAT_FLAG_TRIM_RIGHT = 2;
inline constexpr std::uint32_t KZ_FORMAT_FLAG_INVERT_LEFT = 4;
inline constexpr std::uint32_t KZ_FORMAT_FLAG_INVERT_RIGHT = 8;

// Lock callback: alreadyAtDispatch is 1 when the caller already runs at DISPATCH_LEVEL
// (processing, sanitizing) and 0 when the callback must raise first (block deletion).
using KzEngineLockFn = void (*)(std::uint32_t alreadyAtDispatch, void* userData);
using KzEngineUnlockFn = void (*)(void* userData);

// The host context. The engine owns it; blocks, smoothers and variants keep a pointer to it and
// read the rate from it, so a rate change reaches them all at their next Update.
struct KzEngineContext {
    KzEngineLockFn lock = nullptr;
    KzEngineUnlockFn unlock = nullptr;
    void* userData = nullptr;
    float rate = 44100.0f;
    float invRate = 1.0f / 44100.0f;

    // Missing callbacks mean "no lock" (engine sessions hand in callbacks that do nothing).
    void Lock(std::uint32_t alreadyAtDispatch) const {
        if (lock != nullptr) {
            lock(alreadyAtDispatch, userData);
        }
    }
    void Unlock() const {
        if (unlock != nullptr) {
            unlock(userData);
        }
    }
};

// Scoped form of the lock callbacks for code that must release on every path.
// A null context (a block or variant not yet given a host) locks nothing.
class KzEngineLockGuard {
  public:
    KzEngineLockGuard(const KzEngineContext& ctx, std::uint32_t alreadyAtDispatch)
        : KzEngineLockGuard(&ctx, alreadyAtDispatch) {}
    KzEngineLockGuard(const KzEngineContext* ctx, std::uint32_t alreadyAtDispatch) : ctx_(ctx) {
        if (ctx_ != nullptr) {
            ctx_->Lock(alreadyAtDispatch);
        }
    }
    ~KzEngineLockGuard() {
        if (ctx_ != nullptr) {
            ctx_->Unlock();
        }
    }
    KzEngineLockGuard(const KzEngineLockGuard&) = delete;
    KzEngineLockGuard& operator=(const KzEngineLockGuard&) = delete;

  private:
    const KzEngineContext* ctx_;
};

// The buffers of one processing call. Its owner fills and deletes it (through the deleting
// destructor in the first slot). Pointer order is the order in which the transfer sets' channel
// maps and the span sets fill them.
struct KzEngineIo {
    virtual ~KzEngineIo() = default;

    const std::uint8_t* source = nullptr;        // 1: interleaved device input; advanced
    float* tap0 = nullptr;                       // 2: bus 10
    float* tap1 = nullptr;                       // 3: bus 11
    float* tap2 = nullptr;                       // 4: bus 30
    float* tap3 = nullptr;                       // 5: bus 31
    float* capture = nullptr;                    // 6: converted left input while mode is 4
    const std::uint8_t* secondSource = nullptr;  // 7: second mono stream (layout 7)
    void* unused8 = nullptr;                     // 8: not read by the engine
    void* unused9 = nullptr;                     // 9: not read by the engine
    float* tap4 = nullptr;                       // 10: bus 35
    float* tap5 = nullptr;                       // 11: bus 36
    float* tap6 = nullptr;                       // 12: bus 37
    float* tap7 = nullptr;                       // 13: bus 38

    static constexpr std::uint32_t kTapCount = 8;

    // Output tap by tap number 0 to 7. Through a table of the members' offsets, not a table of
    // this object's members' addresses made at every call: each block of the engine reads all
    // eight, and under the fuzz build's checks every address taken was a check of this object.
    float*& Tap(std::uint32_t index) { return this->*kTaps[index]; }

  private:
    static constexpr float* KzEngineIo::*kTaps[kTapCount] = {
        &KzEngineIo::tap0, &KzEngineIo::tap1, &KzEngineIo::tap2, &KzEngineIo::tap3,
        &KzEngineIo::tap4, &KzEngineIo::tap5, &KzEngineIo::tap6, &KzEngineIo::tap7};
};
static_assert(sizeof(KzEngineIo) == 14 * sizeof(void*), "method table plus thirteen pointers");
