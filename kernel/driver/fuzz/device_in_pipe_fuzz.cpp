// Fuzz target: what a started device sends on its IN pipes outside the audio stream, taken by the
// readers that keep transfers running on them: the controller events of the interrupt pipe (four
// 2-byte events per report) through the control map into the MIDI router; the bulk IN pipe of the
// models with the MIDI-in reader, whose bytes the model control reassembles into device messages
// (their contents handled as the model control handles them) and MIDI; and the MIDI IN pipes
// through the port manager and the router. Each chunk of the input goes to one of the model's IN
// pipes; the machine runs a few milliseconds between chunks so the readers take them in turn.
// What a pipe still holds at the end is dropped, so the next input starts from the same device.
//
// The models are this target's own (KZ_FUZZ_MODEL picks among them by the same index): two desktop
// units with the interrupt pipe (one with the eight-input keys) and three models whose MIDI and
// device messages come on the bulk IN pipe. The MIDI IN pipes of the other models are read only
// for a client that asks, which the MIDI targets cover.
//
// Input: a model byte, then chunks: [pipe pick] [run: 1 byte] [length: 1 byte] [bytes...], read
// through FuzzedDataProvider: the chunks' bytes from the front, the one-byte numbers from the back
// (make_in_pipe_seeds.py writes them so).
#include <fuzzer/FuzzedDataProvider.h>

#include <iterator>
#include <optional>
#include <vector>

#include "kernel/driver/adapter/kz_adapter.h"
#include "kernel/driver/controls/kz_control_event_reader.h"
#include "kernel/driver/driver/kz_driver.h"
#include "kernel/driver/fuzz/support/fuzz_driver.h"
#include "platform/kernel/machine_wait.h"
#include "platform/kernel/pool.h"
#include "shared/kz_device_ids.h"
#include "sim/usb/sim_usb_models.h"

namespace {

constexpr int kMaxChunks = 24;
constexpr std::size_t kMaxChunkBytes = 128;

// The keyboard models' controller-event reader takes one event at a time from its ring, and for
// each that moves the octave it sends the device a vendor request and waits for it; the device
// answers in the next frame, so a burst of octave moves is worked through at one a millisecond,
// long after the input's bytes came (64 moves in one chunk: 54 ms past the input's closing 10 ms).
// Every one of those requests is given back: the pool is checked once the reader has taken the
// last event from its ring (a full ring of moves takes one frame each), and what that last
// event set off then has the fixture's settle time, as any input's last bytes do.
constexpr ULONG kFullEventRingMs =
    (KZ_CONTROL_EVENT_READER_SHAPE.ringCapacity - 1) / KZ_CONTROL_EVENT_READER_SHAPE.recordBytes;

constexpr std::uint16_t kModels[] = {KZ_PID_VELLOQ_OCHRE, KZ_PID_VELLOQ_VERMIL, KZ_PID_CATRIX_Z5,
                                     KZ_PID_CATRIX_Z5_LIVE, KZ_PID_VELLOQ_TAWNY};

// The IN pipes of a model that its readers keep reading.
std::vector<std::uint8_t> InPipes(const KzSimUsbModel& model) {
    std::vector<std::uint8_t> pipes;
    if (model.pipeLayout == 0 && model.controlEvents) {
        pipes.push_back(KZ_SIM_EP_EVENTS);
    }
    if (model.pipeLayout == 1) {
        pipes.push_back(KZ_SIM_EP_MIDI_IN);
        if (model.orselPort) {
            pipes.push_back(KZ_SIM_EP_MIDI2_IN);
        }
    }
    if (model.pipeLayout == 2) {
        pipes.push_back(KZ_SIM_EP_BULK_IN);
    }
    return pipes;
}

// Runs the machine until the controller-event reader has taken every event of its ring.
void WaitForEventRingTaken() {
    const KzDriver* driver = KzDriver::Instance();
    const KzAdapter* adapter = driver != nullptr ? driver->Adapter() : nullptr;
    KzControlEventReader* reader = adapter != nullptr ? adapter->EventReader() : nullptr;
    if (reader == nullptr || reader->Buffered() == 0) {
        return;
    }
    if (!KzRunUntil([reader] { return reader->Buffered() == 0; }, kFullEventRingMs)) {
        KzFuzzFail("the controller-event reader still held %lu bytes %lu ms after the input",
                   static_cast<unsigned long>(reader->Buffered()),
                   static_cast<unsigned long>(kFullEventRingMs));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::optional<std::size_t> fixed = KzFuzzFixedModel();
    const std::uint8_t pick = input.ConsumeIntegral<std::uint8_t>();
    KzFuzzDriver& driver =
        KzFuzzStartedDevice(kModels[(fixed ? *fixed : pick) % std::size(kModels)]);
    KzSimUsbDevice* device = driver.Sim();
    const std::vector<std::uint8_t> pipes = InPipes(device->Model());
    if (pipes.empty()) {
        return 0;
    }
    // The pipes' messages are the driver's to free once handled: whatever an input leaves in the
    // pool once the machine is quiet again is a leak (libFuzzer's own leak check is off for this
    // target, since the kept device leaves the heap larger after every input). An event that
    // moves the keyboard's octave has the reader send a vendor request, still on the bus when
    // the input's last bytes were such an event, or later ones while the reader works through a
    // burst of them (kFullEventRingMs): they are waited for, not counted.
    const unsigned long long mark = KzPoolMark();
    for (int i = 0; i < kMaxChunks && input.remaining_bytes() > 0; ++i) {
        const std::uint8_t pipe = pipes[input.ConsumeIntegral<std::uint8_t>() % pipes.size()];
        const ULONG runMs = input.ConsumeIntegralInRange<ULONG>(0, 4);
        const std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(
            input.ConsumeIntegralInRange<std::size_t>(0, kMaxChunkBytes));
        device->PushIn(pipe, bytes);
        if (runMs != 0) {
            KzRunForMs(runMs);
        }
    }
    KzRunForMs(10);
    device->DiscardPipeData();
    WaitForEventRingTaken();
    KzFuzzExpectPoolSettled(mark, "the pipes' messages");
    return 0;
}
