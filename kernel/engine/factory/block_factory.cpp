#include "kernel/engine/factory/block_factory.h"

#include <new>

#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/shared_delay_line.h"

KzBlockFactory::KzBlockFactory(KzEngineBusSet* buses, const KzEngineContext* host,
                               const KzBlockTypeTable& types)
    : buses_(buses), host_(host), types_(types) {}

bool KzBlockFactory::IsLineWriter(std::uint32_t type) {
    return type == KZ_BLOCK_TYPE_DELAY_WRITER || type == KZ_BLOCK_TYPE_COMB_FILTER;
}

bool KzBlockFactory::UsesFirstBusesOnly(std::uint32_t type) {
    constexpr std::uint32_t kTypeTuner = 0x1001a;
    return type == KZ_BLOCK_TYPE_ABSOLUTE_VALUE || type == kTypeTuner;
}

bool KzBlockFactory::UsesLine(std::uint32_t type) {
    return IsLineWriter(type) || type == KZ_BLOCK_TYPE_MODULATED_TAP;
}

KzBlock* KzBlockFactory::CreateBlock(std::uint32_t type, const std::uint32_t* inputIds,
                                     const std::uint32_t* outputIds,
                                     const std::uint32_t* parameters, KzSharedDelayLine* line) {
    const KzBlockTypeEntry* const row = types_.Find(type);
    if (row == nullptr || row->create == nullptr) {
        return nullptr;
    }
    // A shared-line block without its line would size, write or read a line that no one
    // provides: only a chain can build one.
    if (UsesLine(type) && line == nullptr) {
        return nullptr;
    }

    KzBlockCreateArgs args;
    args.host = host_;
    const bool keepNull = (row->flags & KZ_BLOCK_TYPE_TESTS_BUSES) != 0;
    const std::uint32_t slots = UsesFirstBusesOnly(type) ? 1 : KZ_BLOCK_BUSES;
    for (std::uint32_t i = 0; i < slots; ++i) {
        float* in = buses_ != nullptr && inputIds != nullptr ? buses_->Bus(inputIds[i]) : nullptr;
        float* out =
            buses_ != nullptr && outputIds != nullptr ? buses_->Bus(outputIds[i]) : nullptr;
        if (!keepNull) {
            // The silent buffer is only ever read: no block receives it as an output.
            in = in != nullptr ? in : silent_;
            out = out != nullptr ? out : scratch_[i];
        }
        args.inputs[i] = in;
        args.outputs[i] = out;
    }
    if (parameters != nullptr) {
        if (type == KZ_BLOCK_TYPE_RAMP) {
            args.parameters[0] = parameters[0];
            args.parameters[1] = parameters[1];
        } else if (type == KZ_BLOCK_TYPE_DELAY_WRITER) {
            args.parameters[0] = parameters[0];
        }
    }
    args.line = UsesLine(type) ? line : nullptr;
    KzBlock* const block = row->create(args);
    // The marks promise full writes on every path a block built here takes. Some types (the
    // biquad) return without writing while they have no host context; the factory's context is
    // the one its blocks keep for life (nothing in the engine sets a built block's host again),
    // so without one no block gets a mark and the planner gives none of them a buffer of its own.
    if (block != nullptr && host_ != nullptr) {
        block->writesOutputsFirst =
            static_cast<std::uint8_t>(row->flags >> KZ_BLOCK_TYPE_WRITES_OUTPUTS_SHIFT);
    }
    // Outputs left alone are so on every path, with a context or without.
    if (block != nullptr) {
        block->leavesOutputsAlone = row->leavesOutputsAlone;
    }
    return block;
}

KzBlockChain* KzBlockFactory::BuildChain(std::uint32_t lines, const KzBlockDescriptor* list,
                                         std::uint8_t sectioned) {
    KzBlockChain* const chain = sectioned != 0 ? new (std::nothrow) KzSectionedBlockChain(host_)
                                               : new (std::nothrow) KzBlockChain(host_);
    if (chain == nullptr) {
        return nullptr;
    }
    const std::uint32_t lineCount = lines < KZ_CHAIN_MAX_LINES ? lines : KZ_CHAIN_MAX_LINES;
    for (std::uint32_t i = 0; i < lineCount; ++i) {
        chain->AdoptLine(i, new (std::nothrow) KzSharedDelayLine(0));  // null when out of memory
    }
    if (list == nullptr) {
        return chain;
    }
    for (std::uint32_t n = 0; n < KZ_CHAIN_MAX_CHILDREN; ++n) {
        const KzBlockDescriptor& d = list[n];
        if (d.type == KZ_BLOCK_LIST_END) {
            break;
        }
        KzSharedDelayLine* line = nullptr;
        if (UsesLine(d.type)) {
            line = chain->Line(d.lineIndex);
            // A line has one writer: it sizes the line and deletes it. A second writer on the
            // same line is refused, since the two would free it twice.
            if (line != nullptr && IsLineWriter(d.type) && chain->LineTaken(d.lineIndex)) {
                line = nullptr;
            }
        }
        KzBlock* const block = CreateBlock(d.type, d.inputs, d.outputs, d.parameters, line);
        if (block != nullptr && line != nullptr && IsLineWriter(d.type)) {
            chain->HandOverLine(d.lineIndex);
        }
        const KzBlockTypeEntry* const row = types_.Find(d.type);
        chain->AppendChild(block, row != nullptr ? row->runSeries : nullptr);
    }
    return chain;
}
