// The driver on a simulated machine, for the fuzz targets that feed it from outside: user-mode
// requests on its filter and pins, what a device answers, what the device proxy hands it, and
// its registry values. Each target drives the driver only through the machine, the stand-in
// stream class and the simulated devices, exactly as a test of the whole machine does.
//
// A target that needs a fresh driver for every input (start-up, registry values) makes a
// KzFuzzDriver of its own; one that sends requests to a started device uses KzFuzzStartedDevice,
// which keeps the driver and its device between inputs (switching model reloads it) and checks
// at process exit that the unload leaves nothing behind.
//
// A broken rule (a leak, a request left incomplete, an answer larger than its buffer) ends the
// run through KzFuzzFail, which libFuzzer reports as a crash with the input that caused it.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kernel/driver/tests/support/app_streams.h"
#include "platform/io/process.h"
#include "platform/ntstatus.h"
#include "platform/usb/usb_function.h"
#include "sim/machine.h"
#include "sim/usb/sim_usb_bus.h"

// Prints the broken rule and aborts (libFuzzer keeps the input).
[[noreturn]] void KzFuzzFail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One model of each model class and stream mode: the 39062 Hz stereo units, a desktop interface
// with the proxy link, an eight-input model (high speed, 32-bit float), a direct-stream model
// and a 48 kHz-only unit.
std::span<const std::uint16_t> KzFuzzModels();
// The model a fuzz byte picks; the fixed model instead when KZ_FUZZ_MODEL names one.
std::uint16_t KzFuzzModel(std::uint8_t pick);
// KZ_FUZZ_MODEL (an index into KzFuzzModels()) fixes the model of a whole run: a target that
// keeps its device between inputs then never reloads the driver for a model switch, which costs a
// hundred times what an input does. The input's model byte is still read (so corpora are the same
// with and without it) and only ignored. scripts/fuzz.sh runs such targets once per model.
std::optional<std::size_t> KzFuzzFixedModel();

// How long a KzFuzzDriver lives: kept across inputs (a started device the inputs send requests to),
// or made for one input and gone at its end (the load's values, a start's replies and descriptors).
enum class KzFuzzDriverLife { Kept, OneInput };

class KzFuzzDriver {
  public:
    // A fresh machine on virtual time; the driver is not loaded yet (registry values may be
    // written first). A driver made for one input also has the pool fill only the first page of
    // each block from then on (KzPoolLimitFill): such a target fills a fresh set of sample buffers
    // and converter histories at every start (up to a tenth of its time), and no input reaches
    // what the driver writes before it reads.
    explicit KzFuzzDriver(KzFuzzDriverLife life = KzFuzzDriverLife::Kept);
    // Removes the device and unloads the driver: KzFuzzFail when anything was left behind.
    ~KzFuzzDriver();
    KzFuzzDriver(const KzFuzzDriver&) = delete;
    KzFuzzDriver& operator=(const KzFuzzDriver&) = delete;

    KzMachine& Machine() { return *machine_; }
    NTSTATUS Load();

    // Plugs a simulated device of the model and starts it; answers the start.
    NTSTATUS PlugModel(std::uint16_t productId);
    // Plugs a device of the caller's own making (it outlives the plug) and starts it.
    NTSTATUS PlugFunction(KzUsbFunction* function);
    // Pulls the device (surprise removal first when `surprise`), then removes it.
    void Unplug(bool surprise);
    // Unplugs and unloads; KzFuzzFail when the unload report is not clean.
    void Finish();

    KzDeviceNode* Node() const { return node_; }
    PDEVICE_OBJECT Fdo() const { return node_ != nullptr ? node_->functionalDevice : nullptr; }
    KzSimUsbDevice* Sim() const { return sim_; }
    std::uint16_t ProductId() const { return productId_; }
    // The caller of user-mode requests: a 32-bit or a 64-bit process.
    KzProcess* Caller(bool wordSize32) const { return wordSize32 ? process32_ : process64_; }

  private:
    std::unique_ptr<KzMachine> machine_;
    KzSimUsbBus bus_;
    KzSimUsbDevice* sim_ = nullptr;
    PDEVICE_OBJECT functionPdo_ = nullptr;  // the PDO of a device of the caller's making
    KzDeviceNode* node_ = nullptr;
    std::string instanceId_;  // the device's Plug and Play record, forgotten when it leaves
    std::uint16_t productId_ = 0;
    bool loaded_ = false;
    KzProcess* process32_ = nullptr;
    KzProcess* process64_ = nullptr;
};

// The process-wide driver with a started device of the model (kept between inputs), warmed up.
// Called once at the start of each input, it also starts the input's run budget.
KzFuzzDriver& KzFuzzStartedDevice(std::uint16_t productId);
// The same for the model the input's next byte picks.
KzFuzzDriver& KzFuzzStartedDevice(FuzzedDataProvider& input);
// The simulated time the waits of one input may run the machine for, together: what a stream
// does in its first few hundred milliseconds (its requests served, its FIFO filled or drained,
// the clock read) later milliseconds repeat, at a cost in host time that grows with them (the
// isochronous completions, the gain banks and the engine run every millisecond). 250 ms holds
// a FIFO's worth of audio at every format the targets open.
inline constexpr ULONG KZ_FUZZ_INPUT_RUN_MS = 250;
// Runs the machine for `milliseconds`, or for what is left of the input's budget
// (KzFuzzStartedDevice starts a new input's budget).
void KzFuzzRunForMs(ULONG milliseconds);

// Streams once through both audio pins and the command stream, so that what the driver keeps
// from its first stream on (the carry ring, converters) exists before pool balances are taken.
void KzFuzzWarmUp(KzFuzzDriver& driver);

// Checks that every pool block allocated since `mark` was given back (the requests of one input
// that leave no state behind). `what` names the input's part in the report.
void KzFuzzExpectPoolBalanced(unsigned long long mark, const char* what);

// The same once the machine is quiet: a request the input's last bytes set off (a vendor request a
// reader sends for an event, its URB and IRP on the bus) is still in flight when the input ends and
// is given back a few simulated milliseconds later, within the next input. The machine runs until
// every block since `mark` is back or `settleMs` have passed; what is still held then is reported.
inline constexpr ULONG KZ_FUZZ_SETTLE_MS = 50;
void KzFuzzExpectPoolSettled(unsigned long long mark, const char* what,
                             ULONG settleMs = KZ_FUZZ_SETTLE_MS);

// An event of the caller's (the 32- or the 64-bit process) for the handles of one input, and
// its close.
HANDLE KzFuzzMakeEvent(KzFuzzDriver& driver, bool caller32);
void KzFuzzCloseEvent(KzFuzzDriver& driver, bool caller32, HANDLE event);
// Sends a filter property request as the caller, with a reply buffer of exactly `replySize`
// bytes; KzFuzzFail when the reply claims more than its buffer (`what` names the request set).
void KzFuzzFilterProperty(KzFuzzDriver& driver, bool caller32, std::vector<std::uint8_t>& request,
                          std::uint32_t replySize, const char* what);

// Runs an audio pin at a rate and word size every model takes (`pick` chooses 44100 or 48000 Hz,
// 16 or 24 bits); answers the first failure.
NTSTATUS KzFuzzRunPin(KzAppStreams& streams, ULONG streamNumber, std::uint8_t pick);
// Closes one stream or all of them; KzFuzzFail when a data request never completed.
void KzFuzzClose(KzAppStreams& streams, ULONG streamNumber);
void KzFuzzCloseAll(KzAppStreams& streams);
