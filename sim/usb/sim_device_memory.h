// A simulated device's memory: KZ_SIM_DEVICE_MEMORY_SIZE bytes that read as zeros until the first
// write gives them storage. A device is made for every input of the fuzz targets that start a fresh
// driver, and few inputs write its memory: 64 KB zeroed for each device was nearly half of its
// making.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline constexpr std::uint32_t KZ_SIM_DEVICE_MEMORY_SIZE = 65536;

class KzSimDeviceMemory {
  public:
    static constexpr std::size_t size() { return KZ_SIM_DEVICE_MEMORY_SIZE; }
    // The byte at `address` (below size()).
    std::uint8_t At(std::size_t address) const { return bytes_.empty() ? 0 : bytes_[address]; }
    // Writes `length` bytes at `address`; the caller keeps address + length within size().
    void Write(std::size_t address, const std::uint8_t* from, std::size_t length) {
        if (length == 0) {
            return;
        }
        if (bytes_.empty()) {
            bytes_.assign(size(), 0);
        }
        std::memcpy(bytes_.data() + address, from, length);
    }

  private:
    std::vector<std::uint8_t> bytes_;  // empty while every byte is zero
};
