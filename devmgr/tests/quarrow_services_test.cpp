// The Quarrow interface's two services and its serial-number text through the
// whole stack, from 32- and 64-bit programs: the device manager in the
// program finds the interface, its control opens the interface's own driver
// (the simulated one) by its device interface, and the simulated device
// answers. Memory round trips, the firmware version and the serial text;
// MIDI out to the device and in through the reader thread to the callbacks;
// replies that are short, too long or failed; the device pulled out while the
// reader waits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devmgr/control/kz_device_controls.h"
#include "devmgr/quarrow/kz_zd_direct_midi_service.h"
#include "devmgr/quarrow/kz_zd_torvel_service.h"
#include "devmgr/tests/support/channel_services.h"
#include "devmgr/tests/support/devmgr_machine.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/machine_wait.h"
#include "shared/kz_quarrow_interface.h"
#include "shared/kz_user_results.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The device manager in a program of the word size, with one Quarrow plugged in.
class QuarrowWorld {
  public:
    explicit QuarrowWorld(unsigned wordSize) : machine(wordSize) {
        device = machine.PlugQuarrow(&usbDevice);
        KzDeviceMgrBase* manager = GetDeviceManager();
        if (manager != nullptr && manager->Start(KZ_CLIENTID_CONTROL_PANEL) == 0 &&
            manager->GetNumDevices() > 0) {
            unit = manager->GetDevice(0);
        }
    }
    ~QuarrowWorld() { LetGo(); }
    // Gives back the services held and deletes the device manager (and with it the control).
    void LetGo() {
        for (std::uint32_t id : {KZ_SERVICE_TORVEL, KZ_SERVICE_DIRECT_MIDI}) {
            for (; held_[id] > 0; --held_[id]) {
                unit->ReleaseService(id);
            }
        }
        DestroyDeviceManager();
    }
    template <typename Service>
    Service* Take(std::uint32_t id) {
        std::uint32_t result = 1;
        KzBaseService* service = unit != nullptr ? unit->AcquireService(id, &result) : nullptr;
        EXPECT_EQ(result, 0u);
        held_[id] += service != nullptr ? 1 : 0;
        return dynamic_cast<Service*>(service);
    }
    KzQuarrowControl* Control() { return dynamic_cast<KzQuarrowControl*>(unit->CurrentControl()); }

    DevMgrMachine machine;
    KzSimUsbDevice* usbDevice = nullptr;
    KzSimQuarrowDevice* device = nullptr;
    KzDeviceDescription* unit = nullptr;

  private:
    int held_[KZ_SERVICE_COUNT] = {};
};

class QuarrowServices : public ::testing::TestWithParam<unsigned> {};

TEST_P(QuarrowServices, MemoryRoundTripsFirmwareVersionAndSerialText) {
    QuarrowWorld world(GetParam());
    ASSERT_NE(world.device, nullptr);
    ASSERT_NE(world.unit, nullptr);
    EXPECT_EQ(world.unit->productId, KZ_PID_QUARROW);
    auto* memory = world.Take<KzZdTorvelSvcImpl>(KZ_SERVICE_TORVEL);
    ASSERT_NE(memory, nullptr);

    // Writes go to the device's memory and read back, at the addresses the library reads too.
    const Bytes written = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::uint32_t length = 8;
    EXPECT_EQ(memory->WriteMemory(0x0100, written.data(), &length), 0u);
    EXPECT_EQ(world.device->ReadMemory(0x0100, 8), written);
    Bytes read(8, 0xEE);
    EXPECT_EQ(memory->ReadMemory(0x0100, read.data(), &length), 0u);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(read, written);

    std::uint16_t version = 0xFFFF;
    EXPECT_EQ(memory->GetFirmwareVersion(&version), 0u);
    EXPECT_EQ(version, KZ_SIM_QUARROW_FIRMWARE_VERSION);
    std::uint8_t status = 0xFF;
    EXPECT_EQ(memory->GetFirmwareStatus(&status), KZ_E_NOTIMPL);

    // The serial text: 15 characters at most, and not one byte past the 16 the contract gives.
    char text[24];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(world.Control()->GetESNString(text), 0u);
    EXPECT_STREQ(text, KZ_SIM_QUARROW_SERIAL);
    EXPECT_EQ(std::string(text + 16, 8), std::string(8, 'x'));
    // A 0 byte in the first eight ends it early.
    const Bytes shorter = {'A', 'B', 'C', 0};
    world.device->WriteMemory(KZ_QUARROW_SERIAL_ADDRESS, shorter);
    EXPECT_EQ(world.Control()->GetESNString(text), 0u);
    EXPECT_STREQ(text, "ABC");
    // All sixteen bytes non-zero in memory: still 15 characters and the terminator.
    const Bytes full(16, 'Z');
    world.device->WriteMemory(KZ_QUARROW_SERIAL_ADDRESS, full);
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(world.Control()->GetESNString(text), 0u);
    EXPECT_EQ(std::string(text), std::string(15, 'Z'));
    EXPECT_EQ(text[16], 'x');
}

// A reply that does not carry what was asked for is a failure, and the caller's buffer holds no
// stale bytes.
TEST_P(QuarrowServices, ShortLongAndFailedRepliesAreFailures) {
    QuarrowWorld world(GetParam());
    ASSERT_NE(world.device, nullptr);
    auto* memory = world.Take<KzZdTorvelSvcImpl>(KZ_SERVICE_TORVEL);
    ASSERT_NE(memory, nullptr);
    struct Case {
        const char* name;
        // The fault for a read of `asked` bytes.
        void (*fault)(KzSimQuarrowDevice&, std::uint32_t asked);
    };
    const Case cases[] = {
        {"short by one byte",
         [](KzSimQuarrowDevice& d, std::uint32_t asked) { d.LieAboutNextReadLength(2 + asked); }},
        {"only the head",
         [](KzSimQuarrowDevice& d, std::uint32_t) { d.LieAboutNextReadLength(3); }},
        {"longer than the buffer",
         [](KzSimQuarrowDevice& d, std::uint32_t) { d.LieAboutNextReadLength(64); }},
        {"failed",
         [](KzSimQuarrowDevice& d, std::uint32_t) { d.FailNextRequests(1, STATUS_UNSUCCESSFUL); }},
    };
    for (const Case& c : cases) {
        c.fault(*world.device, 4);
        std::uint8_t bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        std::uint32_t length = 4;
        EXPECT_EQ(memory->ReadMemory(KZ_QUARROW_SERIAL_ADDRESS, bytes, &length), KZ_E_MEMORY_READ)
            << c.name;
        EXPECT_EQ(Bytes(bytes, bytes + 4), Bytes(4, 0)) << c.name;
        c.fault(*world.device, 2);
        std::uint16_t version = 0xFFFF;
        EXPECT_EQ(memory->GetFirmwareVersion(&version), KZ_E_MEMORY_READ) << c.name;
        EXPECT_EQ(version, 0u) << c.name;
    }
    // A failed write answers the read code, as the library always has.
    world.device->FailNextRequests(1, STATUS_UNSUCCESSFUL);
    const std::uint8_t one = 1;
    std::uint32_t length = 1;
    EXPECT_EQ(memory->WriteMemory(0x10, &one, &length), KZ_E_MEMORY_READ);
    // The serial text keeps what the first read gave when the second fails.
    world.device->FailNextRequests(0, STATUS_SUCCESS);
    char text[16];
    const std::size_t before = world.device->Requests().size();
    world.device->LieAboutNextReadLength(2);
    EXPECT_EQ(world.Control()->GetESNString(text), KZ_E_MEMORY_READ);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(world.device->Requests().size(), before + 1);  // no second read after a failed first
}

TEST_P(QuarrowServices, BadArgumentsAreRefusedWithoutARequest) {
    QuarrowWorld world(GetParam());
    ASSERT_NE(world.device, nullptr);
    auto* memory = world.Take<KzZdTorvelSvcImpl>(KZ_SERVICE_TORVEL);
    ASSERT_NE(memory, nullptr);
    std::uint8_t bytes[16] = {};
    std::uint32_t nine = 9;
    std::uint32_t zero = 0;
    std::uint32_t four = 4;
    EXPECT_EQ(memory->ReadMemory(0, bytes, &nine), KZ_E_INVALIDARG);
    EXPECT_EQ(memory->WriteMemory(0, bytes, &nine), KZ_E_INVALIDARG);
    EXPECT_EQ(memory->ReadMemory(0, nullptr, &four), KZ_E_INVALIDARG);
    EXPECT_EQ(memory->ReadMemory(0, bytes, nullptr), KZ_E_INVALIDARG);
    EXPECT_EQ(memory->ReadMemory(0, bytes, &zero), 0u);
    EXPECT_EQ(memory->GetFirmwareVersion(nullptr), KZ_E_INVALIDARG);
    EXPECT_EQ(world.Control()->GetESNString(nullptr), KZ_E_INVALIDARG);
    EXPECT_TRUE(world.device->Requests().empty());
}

TEST_P(QuarrowServices, MidiOutReachesTheDevice) {
    QuarrowWorld world(GetParam());
    ASSERT_NE(world.device, nullptr);
    auto* midi = world.Take<KzZdDirectMidiServiceWin>(KZ_SERVICE_DIRECT_MIDI);
    ASSERT_NE(midi, nullptr);
    const Bytes notes = {0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00};
    EXPECT_EQ(midi->Send(nullptr, 3), KZ_E_MIDI_NO_DATA);  // even while output is closed
    EXPECT_EQ(midi->Send(notes.data(), 3), KZ_E_PORT_NOT_OPEN);
    EXPECT_EQ(midi->OpenOut(), 0u);
    EXPECT_EQ(midi->OpenOut(), 0u);
    EXPECT_EQ(midi->Send(notes.data(), 0), 0u);
    EXPECT_EQ(midi->Send(notes.data(), static_cast<std::uint32_t>(notes.size())), 0u);
    EXPECT_EQ(world.device->TakeMidiOut(), notes);
    world.device->FailNextRequests(1, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(midi->Send(notes.data(), 3), KZ_E_MIDI_SEND);
    EXPECT_EQ(midi->CloseOut(), 0u);
    EXPECT_EQ(midi->Send(notes.data(), 3), KZ_E_PORT_NOT_OPEN);
}

struct QuarrowMidiHeard {
    Heard<std::uint32_t> shortMessages;
    Heard<Bytes> sysEx;
};

void QuarrowOnShort(std::uint32_t packed, void* context) {
    static_cast<QuarrowMidiHeard*>(context)->shortMessages.Add(packed);
}

void QuarrowOnSysEx(const std::uint8_t* bytes, std::uint32_t length, void* context) {
    static_cast<QuarrowMidiHeard*>(context)->sysEx.Add(Bytes(bytes, bytes + length));
}

// Opens input with both callbacks and lets the machine run until the reader waits in its read.
bool OpenInUntilReading(QuarrowWorld& world, KzZdDirectMidiServiceWin& midi,
                        QuarrowMidiHeard& heard) {
    return midi.OpenIn(&QuarrowOnShort, &QuarrowOnSysEx, &heard) == 0 &&
           KzRunUntil([&] { return world.device->WaitingReads() == 1; }, 5000);
}

TEST_P(QuarrowServices, MidiInReachesTheCallbacksThroughTheReader) {
    QuarrowWorld world(GetParam());
    ASSERT_NE(world.device, nullptr);
    auto* midi = world.Take<KzZdDirectMidiServiceWin>(KZ_SERVICE_DIRECT_MIDI);
    ASSERT_NE(midi, nullptr);
    QuarrowMidiHeard heard;
    QuarrowMidiHeard other;
    ASSERT_TRUE(OpenInUntilReading(world, *midi, heard));
    EXPECT_TRUE(world.device->MidiInputStarted());
    EXPECT_EQ(midi->OpenIn(&QuarrowOnShort, &QuarrowOnSysEx, &heard), 0u);  // the same: nothing new
    EXPECT_EQ(midi->OpenIn(&QuarrowOnShort, &QuarrowOnSysEx, &other), KZ_E_PORT_OPEN);

    // A note, then a system-exclusive message longer than the record: in pieces, each a full
    // record but the last.
    Bytes in = {0x90, 0x3C, 0x40, 0xF0};
    for (int i = 0; i < 300; ++i) {
        in.push_back(static_cast<std::uint8_t>(i & 0x7F));
    }
    in.push_back(0xF7);
    world.device->FeedMidiIn(in);
    ASSERT_TRUE(heard.shortMessages.WaitFor(1));
    ASSERT_TRUE(heard.sysEx.WaitFor(2));
    EXPECT_EQ(heard.shortMessages.Items()[0], 0x903C4000u);
    const auto pieces = heard.sysEx.Items();
    EXPECT_EQ(pieces[0].size(), 255u);
    EXPECT_EQ(pieces[0][0], 0xF0);
    EXPECT_EQ(pieces[0].size() + pieces[1].size(), 302u);
    EXPECT_EQ(pieces[1].back(), 0xF7);

    EXPECT_EQ(midi->CloseIn(), 0u);
    EXPECT_FALSE(midi->InputOpen());
    EXPECT_FALSE(world.device->MidiInputStarted());
    EXPECT_EQ(world.device->WaitingReads(), 0u);
    EXPECT_EQ(midi->CloseIn(), 0u);
    // Opened again with other callbacks, the new ones hear the input.
    ASSERT_EQ(midi->OpenIn(&QuarrowOnShort, nullptr, &other), 0u);
    ASSERT_TRUE(KzRunUntil([&] { return world.device->WaitingReads() == 1; }, 5000));
    const Bytes note = {0x80, 0x3C, 0x00};
    world.device->FeedMidiIn(note);
    ASSERT_TRUE(other.shortMessages.WaitFor(1));
    EXPECT_EQ(other.shortMessages.Items()[0], 0x803C0000u);
    EXPECT_EQ(heard.shortMessages.Items().size(), 1u);
    EXPECT_EQ(midi->CloseIn(), 0u);
}

// The device goes while the reader waits in its read: the read returns, the reader pauses on its
// stop event between failed reads, and CloseIn ends it at once.
TEST_P(QuarrowServices, DeviceRemovedDuringAMidiRead) {
    QuarrowWorld world(GetParam());
    ASSERT_NE(world.device, nullptr);
    auto* midi = world.Take<KzZdDirectMidiServiceWin>(KZ_SERVICE_DIRECT_MIDI);
    ASSERT_NE(midi, nullptr);
    QuarrowMidiHeard heard;
    ASSERT_TRUE(OpenInUntilReading(world, *midi, heard));
    ASSERT_EQ(midi->OpenOut(), 0u);
    world.machine.Unplug(world.usbDevice);
    KzRunForMs(200);  // the reader meets the gone device a few times
    const Bytes note = {0x90, 0x3C, 0x40};
    EXPECT_EQ(midi->Send(note.data(), 3), KZ_E_MIDI_SEND);
    const ULONGLONG before = KzClockNowMs();
    EXPECT_EQ(midi->CloseIn(), 0u);
    EXPECT_LT(KzClockNowMs() - before, 1000u);  // ended by its event, not by the time-out
    EXPECT_EQ(midi->CloseOut(), 0u);
    EXPECT_TRUE(heard.shortMessages.Items().empty());
}

// Input left open when the program lets go of the service and the device manager: the control's
// MIDI service ends its reader before it goes (the program's report at the end counts its
// threads and handles, and must be clean).
TEST_P(QuarrowServices, TheControlEndsAnOpenReaderBeforeItGoes) {
    QuarrowWorld world(GetParam());
    ASSERT_NE(world.device, nullptr);
    auto* midi = world.Take<KzZdDirectMidiServiceWin>(KZ_SERVICE_DIRECT_MIDI);
    ASSERT_NE(midi, nullptr);
    QuarrowMidiHeard heard;
    ASSERT_TRUE(OpenInUntilReading(world, *midi, heard));
    world.LetGo();
    EXPECT_FALSE(world.device->MidiInputStarted());
    EXPECT_EQ(world.device->WaitingReads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Programs, QuarrowServices, ::testing::Values(32u, 64u),
                         [](const auto& info) { return std::to_string(info.param) + "bit"; });

}  // namespace
