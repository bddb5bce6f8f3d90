// A block type built through the type table on its own buses, and the input the block
// benchmarks feed it: 128-frame blocks of a guitar-like signal, computed once so that a timing
// holds the block's work alone.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "arith_floor.h"
#include "kernel/engine/block.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/factory/block_type_table.h"
#include "kernel/engine/factory/shared_delay_line.h"

namespace kz_bench {

constexpr std::uint32_t kFrames = KZ_BLOCK_FRAMES;

struct BlockRig {
    explicit BlockRig(float rate = 48000.0f) {
        ctx.rate = rate;
        ctx.invRate = 1.0f / rate;
        for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
            args.inputs[k] = bus[k].data();
            args.outputs[k] = bus[KZ_BLOCK_BUSES + k].data();
        }
        args.host = &ctx;
        for (std::uint32_t k = 1; k < KZ_BLOCK_BUSES; ++k) {
            bus[k].fill(0.1f * static_cast<float>(k));
        }
    }

    // The type enabled and updated, or null when the table does not build it. A type that writes
    // or reads a shared delay line gets one as a chain's builder gives it: an empty line that a
    // writer sizes and owns. A reader's line is sized by a delay writer at its defaults, which
    // the rig keeps (and which frees the line) but never runs, so that a timing holds the reader
    // alone.
    std::unique_ptr<KzBlock> Create(std::uint32_t type) {
        const KzBlockTypeEntry* row = KzStandardBlockTypes().Find(type);
        if (row == nullptr || row->create == nullptr) {
            return nullptr;
        }
        KzBlockCreateArgs blockArgs = args;
        if (KzBlockFactory::UsesLine(type)) {
            // Owned here until a writer takes it.
            auto line = std::make_unique<KzSharedDelayLine>(0);
            blockArgs.line = line.get();
            if (KzBlockFactory::IsLineWriter(type)) {
                std::unique_ptr<KzBlock> block(row->create(blockArgs));
                if (block != nullptr) {
                    static_cast<void>(line.release());
                }
                return Enabled(std::move(block));
            }
            KzBlockCreateArgs writerArgs = args;
            writerArgs.line = line.get();
            lineWriter.reset(
                KzStandardBlockTypes().Find(KZ_BLOCK_TYPE_DELAY_WRITER)->create(writerArgs));
            if (lineWriter == nullptr) {
                return nullptr;
            }
            static_cast<void>(line.release());
        }
        return Enabled(std::unique_ptr<KzBlock>(row->create(blockArgs)));
    }

    // The block enabled and updated (null stays null).
    static std::unique_ptr<KzBlock> Enabled(std::unique_ptr<KzBlock> block) {
        if (block != nullptr) {
            block->SetEnabled(1);
            block->Update();
        }
        return block;
    }

    static void SetBits(KzBlock& block, std::uint32_t id, std::uint32_t bits) {
        block.SetParam(id, &bits);
    }
    static void SetFloat(KzBlock& block, std::uint32_t id, float v) {
        SetBits(block, id, KzBitsFromFloat(v));
    }

    // A new block of input on buses 0 and 1: partials that drift with the block count; the
    // other (control) buses stay steady.
    void Feed(std::uint64_t call) {
        static const auto blocks = [] {
            std::array<std::array<std::array<float, kFrames>, 2>, kFeedBlocks> b{};
            for (std::uint32_t k = 0; k < kFeedBlocks; ++k) {
                const float phase = 0.37f * static_cast<float>(k);
                for (std::uint32_t i = 0; i < kFrames; ++i) {
                    const float t = static_cast<float>(i);
                    b[k][0][i] = 0.5f * std::sin(0.05f * t + phase) + 0.2f * std::sin(0.31f * t);
                    b[k][1][i] = 0.4f * std::sin(0.023f * t + phase);
                }
            }
            return b;
        }();
        bus[0] = blocks[call % kFeedBlocks][0];
        bus[1] = blocks[call % kFeedBlocks][1];
    }

    // Runs the blocks in order over one fed block per iteration.
    void Run(auto& state, KzBlock* const* blocks, std::size_t count) {
        std::uint64_t call = 0;
        for (auto _ : state) {
            Feed(call++);
            for (std::size_t b = 0; b < count; ++b) {
                blocks[b]->Process(kFrames);
            }
            benchmark::DoNotOptimize(bus[KZ_BLOCK_BUSES].data());
            benchmark::ClobberMemory();
        }
    }

    // The processor time (ns) of `calls` iterations of Run's loop with no block in it: what the
    // input copy and the loop cost, to take off a timing of the blocks.
    double FeedOnlyCpuNs(std::uint64_t calls) {
        const double start = ThreadCpuNs();
        for (std::uint64_t call = 0; call < calls; ++call) {
            Feed(call);
            benchmark::DoNotOptimize(bus[KZ_BLOCK_BUSES].data());
            benchmark::ClobberMemory();
        }
        return ThreadCpuNs() - start;
    }

    static constexpr std::uint32_t kFeedBlocks = 16;
    KzEngineContext ctx;
    KzBlockCreateArgs args;
    // The writer that sizes and owns a reading block's shared line (see Create).
    std::unique_ptr<KzBlock> lineWriter;
    std::array<std::array<float, kFrames>, 2 * KZ_BLOCK_BUSES> bus{};
};

}  // namespace kz_bench
