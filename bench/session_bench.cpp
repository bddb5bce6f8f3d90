// Overhead of the engine-session path: a program's processing request for 128 frames at 48 kHz
// through the session server (property request, session lookup and lock, the engine reading
// and writing the mapped buffers) against the same engine work done in the kernel on buffers of
// its own. Both run variant 5 with its graph switched on, on 24-bit stereo input and float
// output. Reported: nanoseconds per 128-frame call; the difference is the session path's cost.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/driver/sessions/kz_sp_session_server.h"
#include "kernel/engine/tone_engine.h"
#include "platform/io/process.h"
#include "shared/kz_kmsg_channel.h"
#include "shared/kz_property_sets.h"
#include "shared/kz_sp_session.h"

namespace {

constexpr std::uint32_t kFrames = 128;
constexpr KzSPSessionFormat kIn{48000.0f, 2, 24, 8, 1, 1, 0};
constexpr KzSPSessionFormat kOut{48000.0f, 2, 32, 8, 1, 3, 0};
// Variant 5: run the graph, every block on.
constexpr std::uint32_t kRun = 0x10020000;
constexpr std::uint32_t kEnable = 0x10030000;

void FillTone(std::uint8_t* bytes, std::uint32_t frames) {
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto s = static_cast<std::int32_t>(4194303.0 * std::sin(0.0576 * i));
        std::memcpy(bytes + i * 8, &s, 3);
        std::memcpy(bytes + i * 8 + 4, &s, 3);
    }
}

// A 64-bit program's session requests, through the server's property handler.
class Program {
  public:
    Program() : process_(u"bench.exe", 64) { server_ = new (NonPagedPool) KzSPSessionServer(); }
    ~Program() { delete server_; }

    std::vector<std::uint8_t> Service(const KzSPSessionRequest64& r) {
        std::vector<std::uint8_t> request(KZ_KMSG_REQUEST_DATA_OFFSET + sizeof(r), 0);
        KSPROPERTY property{KSPROPSETID_KzSpFactory, KSPROPERTY_KZMSG_SERVICE, KSPROPERTY_TYPE_GET};
        std::memcpy(request.data(), &property, sizeof(property));
        const std::uint32_t length = sizeof(r);
        std::memcpy(request.data() + 24, &length, sizeof(length));
        std::memcpy(request.data() + KZ_KMSG_REQUEST_DATA_OFFSET, &r, sizeof(r));
        reply_.assign(KZ_KMSG_REPLY_BYTES64, 0);
        STREAM_PROPERTY_DESCRIPTOR info{};
        info.PropertyInputSize = static_cast<ULONG>(request.size());
        info.Property = request.data();
        info.PropertyOutputSize = KZ_KMSG_REPLY_BYTES64;
        info.PropertyInfo = reply_.data();
        HW_STREAM_REQUEST_BLOCK srb{};
        srb.CommandData.PropertyInfo = &info;
        KzProcessScope scope(&process_);
        server_->HandleProperty(&srb);
        return reply_;
    }
    KzSPSessionRequest64 Command(std::uint32_t sub) const {
        KzSPSessionRequest64 r{};
        r.op = KZ_SPSESSION_COMMAND;
        r.sessionId = id_;
        r.subCommand = sub;
        return r;
    }
    void Setup() {
        KzSPSessionRequest64 create{};
        id_ = static_cast<std::uint32_t>(Service(create)[40]);
        KzSPSessionRequest64 attach = Command(KZ_SPCMD_ATTACH);
        attach.input = kIn;
        attach.output = kOut;
        attach.bufferFrames = kFrames;
        const std::vector<std::uint8_t> reply = Service(attach);
        std::memcpy(&source_, reply.data() + 40, sizeof(source_));
        for (std::uint32_t word : {kRun, kEnable}) {
            KzSPSessionRequest64 m = Command(KZ_SPCMD_MESSAGE);
            m.message = KzEngineMessage{word, 0, word == kEnable ? 1u : 0u, 0};
            Service(m);
        }
        FillTone(source_, kFrames);
    }
    std::uint8_t* source_ = nullptr;
    std::uint32_t id_ = 0;

  private:
    KzProcess process_;
    KzSPSessionServer* server_;
    std::vector<std::uint8_t> reply_;
};

void BM_SessionProcessCall(benchmark::State& state) {
    Program program;
    program.Setup();
    KzSPSessionRequest64 process = program.Command(KZ_SPCMD_PROCESS);
    process.frames = kFrames;
    for (auto _ : state) {
        benchmark::DoNotOptimize(program.Service(process));
    }
}
BENCHMARK(BM_SessionProcessCall);

void BM_InKernelEngineProcess(benchmark::State& state) {
    KzToneEngine engine;
    KzEngineFormat in;
    KzEngineFormat out;
    std::memcpy(&in, &kIn, sizeof(in));
    std::memcpy(&out, &kOut, sizeof(out));
    engine.Configure(5, &in, &out);
    for (std::uint32_t word : {kRun, kEnable}) {
        const KzEngineMessage m{word, 0, word == kEnable ? 1u : 0u, 0};
        engine.HandleMessage(&m);
    }
    std::vector<std::uint8_t> source(kFrames * 8);
    FillTone(source.data(), kFrames);
    std::vector<std::vector<float>> taps(9, std::vector<float>(kFrames));
    for (auto _ : state) {
        KzEngineIo io;
        io.source = source.data();
        for (std::uint32_t t = 0; t < KzEngineIo::kTapCount; ++t) {
            io.Tap(t) = taps[t].data();
        }
        io.capture = taps[8].data();
        engine.Process(&io, kFrames);
        benchmark::DoNotOptimize(taps[0][0]);
    }
}
BENCHMARK(BM_InKernelEngineProcess);

}  // namespace

BENCHMARK_MAIN();
