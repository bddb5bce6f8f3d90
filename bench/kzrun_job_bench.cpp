// kzrun's record and play jobs at length: the real time a run of N seconds
// of test tone takes under the machine's virtual clock (a 60 s job should
// finish in a few seconds), the processor time (user and system, every
// thread) and the context switches (voluntary and not) per audio second, the
// page faults of the run (on a virtual machine each costs tens of
// microseconds: memory touched for the first time is much of a short job's
// processor time), and the process's peak memory after it (the files are
// streamed, so the peak should not grow with the length). The jobs run in
// this process one after the other, so the second finds what the first set
// up once for the process (the analyses' FFT plans, the latency probe's
// buffers), as a long job would; the program's loading is not counted.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/kzrun/exit_codes.h"
#include "tools/kzrun/run_options.h"
#include "tools/kzrun/runner.h"

namespace {

double ProcessCpuSeconds(const rusage& u) {
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

double PeakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

void BM_KzrunRecordAndPlay(benchmark::State& state) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kzrun_job_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string seconds = std::to_string(state.range(0));
    const std::string record = (dir / "record.wav").string();
    const std::string device = (dir / "device.wav").string();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        const char* argv[] = {
            "kzrun", "--tone-seconds", seconds.c_str(), "-o", record.c_str(), "-d", device.c_str(),
            "-q"};
        std::FILE* sink = std::tmpfile();
        KzRunOptions options;
        KzParseRunOptions(static_cast<int>(std::size(argv)), argv, &options, sink, sink);
        KzRunReport report;
        if (KzRun(options, &report, sink, sink) != KZ_EXIT_OK) {
            state.SkipWithError("the run failed");
        }
        std::fclose(sink);
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double audioSeconds =
        static_cast<double>(state.range(0)) * static_cast<double>(state.iterations());
    state.counters["cpu_s_per_audio_s"] =
        (ProcessCpuSeconds(after) - ProcessCpuSeconds(before)) / audioSeconds;
    state.counters["switches_per_audio_s"] =
        static_cast<double>((after.ru_nvcsw - before.ru_nvcsw) +
                            (after.ru_nivcsw - before.ru_nivcsw)) /
        audioSeconds;
    state.counters["page_faults"] = static_cast<double>(after.ru_minflt - before.ru_minflt);
    state.counters["peak_MiB"] = PeakMemoryMiB();
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_KzrunRecordAndPlay)
    ->Arg(10)
    ->Arg(60)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
