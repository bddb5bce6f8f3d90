// The floor of a whole patch: the blocks a running variant processes, each with its type id and
// counted arithmetic (block_floor_counts.h), and the sum of their floors (arith_floor.h).
//
// A block does not carry its type id. A slot's block is known by its class: one block of every
// type the table builds on its own is made once, and its class names the type. The children of
// a template chain are known by the template's rows (child i is row i), which also covers the
// types that only a chain can build (the delay writer and its readers); other chains are walked
// child by child by class.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "arith_floor.h"
#include "block_floor_counts.h"
#include "block_rig.h"
#include "kernel/blocks/eq/section_filter_blocks.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_type_table.h"
#include "kernel/engine/templates/block_graph_templates.h"
#include "kernel/engine/variant/engine_variant.h"
#include "variant_bench_rig.h"

namespace kz_bench {

// One block type's part of a patch's floor: how many blocks of it the patch runs and the sums
// of their floors (a series of biquads counted as AddSeries counts it).
struct TypeFloor {
    std::uint32_t type = 0;
    std::uint32_t blocks = 0;
    double floorNs = 0.0;
    double packedNs = 0.0;  // at the packed 4-lane throughput
    double chainNs = 0.0;
};

// The sum over a patch's blocks.
struct PatchFloor {
    double floorNs = 0.0;  // sum of 128 x max(chain x latency, ops / scalar throughput)
    double chainNs = 0.0;  // sum of 128 x chain x latency alone
    std::uint32_t blocks = 0;
    std::uint32_t unknown = 0;  // blocks whose type was not found
    // Types found that the count table lacks, with how many blocks of each.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> uncounted;
    // Every counted type the patch runs, in the order first met (the patch's census).
    std::vector<TypeFloor> types;
};

inline TypeFloor& TypeFloorOf(PatchFloor& sum, std::uint32_t type) {
    for (TypeFloor& t : sum.types) {
        if (t.type == type) {
            return t;
        }
    }
    sum.types.push_back(TypeFloor{type});
    return sum.types.back();
}

// Adds `n` blocks of counted type `c` whose recursions run in step (one chain bounds them all).
inline void AddCounted(PatchFloor& sum, const Counted& c, std::uint32_t n) {
    const double floorNs = FloorNs(c.chain, c.ops * n, kFrames);
    const double chainNs = ChainNs(c.chain, kFrames);
    sum.blocks += n;
    sum.floorNs += floorNs;
    sum.chainNs += chainNs;
    TypeFloor& t = TypeFloorOf(sum, c.type);
    t.blocks += n;
    t.floorNs += floorNs;
    t.packedNs += PackedFloorNs(c.chain, c.ops * n, kFrames);
    t.chainNs += chainNs;
}

// The type id of a block's class, or 0 when no type the table builds on its own has it (or more
// than one does).
inline std::uint32_t TypeOfClass(const KzBlock& block) {
    static const auto classes = [] {
        std::vector<std::pair<std::type_index, std::uint32_t>> list;
        BlockRig rig;
        const KzBlockTypeTable& types = KzStandardBlockTypes();
        for (std::uint32_t i = 0; i < types.count; ++i) {
            std::unique_ptr<KzBlock> b = rig.Create(types.rows[i].type);
            if (b == nullptr) {
                continue;
            }
            const KzBlock& block = *b;  // typeid of a plain reference: clang warns on `*b`
            const std::type_index index(typeid(block));
            auto same = std::find_if(list.begin(), list.end(),
                                     [&](const auto& known) { return known.first == index; });
            if (same != list.end()) {
                same->second = 0;  // two types share the class: it names neither
            } else {
                list.emplace_back(index, types.rows[i].type);
            }
        }
        return list;
    }();
    const std::type_index mine(typeid(block));
    for (const auto& [index, type] : classes) {
        if (index == mine) {
            return type;
        }
    }
    return 0;
}

inline constexpr std::uint32_t kBiquadType = 0x102;

inline void AddBlock(PatchFloor& sum, std::uint32_t type) {
    const Counted* c = type != 0 ? CountOf(type) : nullptr;
    if (c != nullptr) {
        AddCounted(sum, *c, 1);
        return;
    }
    ++sum.blocks;
    if (type == 0) {
        ++sum.unknown;
        return;
    }
    for (auto& [t, n] : sum.uncounted) {
        if (t == type) {
            ++n;
            return;
        }
    }
    sum.uncounted.emplace_back(type, 1);
}

// n blocks of one type that a chain runs as one series with their recursions in step (n > 1):
// their operations add up, but one chain of dependent operations bounds them all.
inline void AddSeries(PatchFloor& sum, std::uint32_t type, std::uint32_t n) {
    const Counted* c = CountOf(type);
    if (n == 1 || c == nullptr) {
        for (std::uint32_t k = 0; k < n; ++k) {
            AddBlock(sum, type);
        }
        return;
    }
    AddCounted(sum, *c, n);
}

// One enabled entry's block: a chain by its children (by the rows of `graph` when it is the
// template's chain; consecutive biquads the chain runs as one series counted as such), any other
// block by its class.
inline void AddEntry(PatchFloor& sum, const KzBlock& block, const KzBlockGraphTemplate* graph) {
    const auto* chain = dynamic_cast<const KzBlockChain*>(&block);
    if (chain == nullptr) {
        AddBlock(sum, TypeOfClass(block));
        return;
    }
    const bool byRows = graph != nullptr && graph->rowCount == chain->ChildCount();
    const auto typeOf = [&](std::uint32_t i) {
        const KzBlock& child = *chain->Entry(i).block;
        return byRows && dynamic_cast<const KzBlockChain*>(&child) == nullptr ? graph->rows[i].type
                                                                              : TypeOfClass(child);
    };
    const auto enabled = [&](std::uint32_t i) {
        return chain->Entry(i).block != nullptr && chain->Entry(i).enabled != 0;
    };
    for (std::uint32_t i = 0; i < chain->ChildCount();) {
        if (!enabled(i)) {
            ++i;
            continue;
        }
        if (dynamic_cast<const KzBlockChain*>(chain->Entry(i).block) != nullptr) {
            AddEntry(sum, *chain->Entry(i).block, nullptr);
            ++i;
            continue;
        }
        const std::uint32_t type = typeOf(i);
        std::uint32_t n = 1;
        if (type == kBiquadType) {
            const KzBlock* run[KZ_CHAIN_MAX_CHILDREN];
            std::uint32_t count = 0;
            while (i + count < chain->ChildCount() && enabled(i + count) &&
                   typeOf(i + count) == kBiquadType) {
                run[count] = chain->Entry(i + count).block;
                ++count;
            }
            n = KzBiquadBlock::SeriesLength(run, count);
        }
        AddSeries(sum, type, n);
        i += n;
    }
}

// The blocks the variant runs with its full graph on: slots 1 to the last, each that is
// enabled and holds a block.
inline PatchFloor FloorOfVariant(const KzEngineVariant& variant) {
    PatchFloor sum;
    for (std::uint32_t d = 1; d < variant.slotCountValue(); ++d) {
        const KzVariantSlot* slot = variant.slot(d);
        if (slot->block != nullptr && slot->enabled != 0) {
            AddEntry(sum, *slot->block, KzFindBlockGraphTemplate(slot->argument));
        }
    }
    return sum;
}

}  // namespace kz_bench
