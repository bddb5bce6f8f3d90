// The block library's pseudo-random generator.
//
// The random LFO waveforms are defined in terms of the target C runtime's
// rand()/srand(): a 32-bit linear congruential generator
//     state = state * 214013 + 2531011   (mod 2^32)
//     rand() = (state >> 16) & 0x7FFF     (RAND_MAX 32767)
// where srand(s) sets the state to s itself (srand(0) really seeds with 0).
// The host C library's generator differs (glibc treats a seed of 0 as 1 and
// uses another algorithm), so the engine carries its own copy to keep the
// output of the random LFOs reproducible on every build.
//
// Like the C runtime's generator this is one piece of global state that all
// blocks of all engines share: preparing a random-step LFO reseeds it for
// everybody. The state is an atomic word so that engines processing on
// different processors never race on it (each step is a relaxed load and
// store; interleaved steps just share one sequence, as with the C runtime).
#pragma once

#include <atomic>
#include <cstdint>

class KzRandom {
  public:
    static constexpr int kMax = 32767;  // RAND_MAX of the target runtime
    static constexpr std::uint32_t kMultiplier = 214013u;
    static constexpr std::uint32_t kIncrement = 2531011u;
    static constexpr std::uint32_t kInitialState = 1u;  // as if srand(1) had run

    // The one generator shared by every block.
    static KzRandom& Shared();

    // srand(seed): the state becomes the seed itself.
    void Seed(std::uint32_t seed) { state_.store(seed, std::memory_order_relaxed); }

    // The state now, to start another run of blocks from the same place (Seed(State())).
    std::uint32_t State() const { return state_.load(std::memory_order_relaxed); }

    // rand(): the next value in 0 .. 32767.
    int Next() {
        std::uint32_t s = state_.load(std::memory_order_relaxed) * kMultiplier + kIncrement;
        state_.store(s, std::memory_order_relaxed);
        return static_cast<int>((s >> 16) & 0x7FFFu);
    }

  private:
    std::atomic<std::uint32_t> state_{kInitialState};
};

// Shorthands named after the C runtime calls the LFO formulas use.
inline void KzSrand(std::uint32_t seed) {
    KzRandom::Shared().Seed(seed);
}
inline int KzRand() {
    return KzRandom::Shared().Next();
}
