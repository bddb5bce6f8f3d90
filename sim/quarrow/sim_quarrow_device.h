// KzSimQuarrowDevice: the simulated Quarrow interface as its own driver sees
// it (sim/quarrow/sim_quarrow_driver.h): 64 KiB of device memory, MIDI input
// that arrives while input is started, and the MIDI the driver sent out.
// Tests drive it from outside (feed MIDI, read and write its memory, make
// replies fail or lie about their length) and read what the driver did.
//
// The device's memory holds at first a firmware version (0x0203 at 0xFF00,
// little-endian) and a serial-number text ("QW2412A0" at 0xFF18, "0012345"
// at 0xFF20); everything else is 0.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "platform/io/irp.h"

inline constexpr std::uint16_t KZ_SIM_QUARROW_FIRMWARE_VERSION = 0x0203;
inline constexpr char KZ_SIM_QUARROW_SERIAL[] = "QW2412A00012345";

class KzSimQuarrowDevice {
  public:
    KzSimQuarrowDevice();
    KzSimQuarrowDevice(const KzSimQuarrowDevice&) = delete;
    KzSimQuarrowDevice& operator=(const KzSimQuarrowDevice&) = delete;

    // --- the test's side --------------------------------------------------
    void WriteMemory(std::uint16_t address, std::span<const std::uint8_t> bytes);
    // Bytes from `address` on, never past the end of the memory.
    std::vector<std::uint8_t> ReadMemory(std::uint16_t address, std::uint32_t length) const;
    // MIDI from the guitar: kept while input is started (a waiting read takes
    // them at once), dropped while it is stopped.
    void FeedMidiIn(std::span<const std::uint8_t> bytes);
    // What the driver's MIDI writes carried since the last call.
    std::vector<std::uint8_t> TakeMidiOut();
    bool MidiInputStarted() const;
    // MIDI reads waiting for bytes now.
    std::size_t WaitingReads() const;
    // The IOCTL codes the device took, in order.
    std::vector<std::uint32_t> Requests() const;

    // --- faults -----------------------------------------------------------
    // The next `count` requests fail with `status` (nothing is done).
    void FailNextRequests(std::uint32_t count, NTSTATUS status);
    // The next memory or MIDI read reports `returned` bytes instead of the
    // right count (fewer: a short reply; more: a reply longer than the buffer).
    void LieAboutNextReadLength(std::uint32_t returned);

    // --- the driver's side ------------------------------------------------
    // One IRP_MJ_DEVICE_CONTROL request of a handle (`file`): completes it, or
    // keeps a MIDI read waiting (STATUS_PENDING).
    NTSTATUS DeviceControl(PIRP irp, PFILE_OBJECT file);
    // The handle's last reference went: its waiting reads end (cancelled).
    void Cleanup(PFILE_OBJECT file);
    // The device left: every waiting read ends with STATUS_NO_SUCH_DEVICE and
    // every later request fails so.
    void Remove();

  private:
    struct WaitingRead {
        PIRP irp;
        PFILE_OBJECT file;
    };
    // Under the lock: the fault that applies to this request, or success.
    NTSTATUS TakeFailureLocked();
    // Under the lock: the read's reply length after the length fault.
    ULONG_PTR ReportedLocked(ULONG_PTR right);
    NTSTATUS Memory(PIRP irp, ULONG code, ULONG inLength, ULONG outLength);
    struct Completion {
        PIRP irp;
        NTSTATUS status;
        ULONG_PTR information;
    };
    // Fills the waiting reads from the input queue, in order; the caller
    // completes them once the lock is released (a completion wakes the caller,
    // which may call the device again).
    void ServeReadsLocked(std::vector<Completion>* done);
    static void CompleteAll(const std::vector<Completion>& done);
    static void Complete(PIRP irp, NTSTATUS status, ULONG_PTR information);

    mutable std::mutex lock_;
    std::vector<std::uint8_t> memory_;
    std::deque<std::uint8_t> midiIn_;
    std::vector<std::uint8_t> midiOut_;
    std::vector<WaitingRead> reads_;
    std::vector<std::uint32_t> requests_;
    bool inputStarted_ = false;
    bool removed_ = false;
    std::uint32_t failCount_ = 0;
    NTSTATUS failStatus_ = STATUS_SUCCESS;
    bool lieAboutLength_ = false;
    std::uint32_t liedLength_ = 0;
};
