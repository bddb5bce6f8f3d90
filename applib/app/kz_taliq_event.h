// KzTaliqEventQItem: one event record of the library's ring. Its data part
// owns up to three texts and a byte block; copying a record copies them
// deeply and never copies the stamp that the ring gives a queued record.
#pragma once

#include <cstdint>

#include "applib/support/kz_string_ex.h"

// Event codes.
inline constexpr std::uint32_t TALIQ_EVENT_EMPTY = 0x80000000;
inline constexpr std::uint32_t TALIQ_EVENT_PROGRESS = 0x80010016;
inline constexpr std::uint32_t TALIQ_EVENT_APP_NOTICE = 0x80050005;
inline constexpr std::uint32_t TALIQ_EVENT_WAKE = 0x800B0001;
inline constexpr std::uint32_t TALIQ_EVENT_DEVICE_ARRIVED = 0x81080003;
inline constexpr std::uint32_t TALIQ_EVENT_DEVICE_REMOVED = 0x81080004;
inline constexpr std::uint32_t TALIQ_EVENT_DEVICE_CONNECTED = 0x81080005;
inline constexpr std::uint32_t TALIQ_EVENT_DEVICE_LOST = 0x81080006;

struct _KzEVENT {
    std::uint32_t code = TALIQ_EVENT_EMPTY;
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t c = 0;
    float x = 0;
    float y = 0;
    // Device events: the device's 16-bit USB product id. A record holds the
    // values its reader needs, never a description, which the device
    // manager may delete before the message thread reads the record.
    std::int32_t d = 0;
    KzStringEx* text1 = nullptr;
    KzStringEx* text2 = nullptr;
    KzStringEx* text3 = nullptr;
    std::uint8_t* block = nullptr;
    std::uint32_t blockLength = 0;
    std::int32_t target = -1;
};

class KzTaliqEventQItem {
  public:
    KzTaliqEventQItem() = default;
    KzTaliqEventQItem(std::uint32_t code, std::int32_t a, std::int32_t b, std::int32_t c, float x,
                      float y, std::int32_t d, const KzStringEx* text1, const KzStringEx* text2,
                      const KzStringEx* text3, std::int32_t target);
    KzTaliqEventQItem(const KzTaliqEventQItem& other);
    KzTaliqEventQItem& operator=(const KzTaliqEventQItem& other);
    virtual ~KzTaliqEventQItem();

    // Copies the other's data part deeply (the stamp stays); the texts and
    // block this record held are freed.
    void CopyData(const KzTaliqEventQItem& other);
    // Frees the texts and block; every value as in a new record.
    void Empty();
    // A copy of `length` bytes (none for null or 0) replaces the block.
    void SetBlock(const std::uint8_t* bytes, std::uint32_t length);

    _KzEVENT event;
    std::uint32_t stamp = 0;
};
