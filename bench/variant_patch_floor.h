// The floor of a whole patch: the blocks a running variant processes, each with its type id and
// counted arithmetic (block_floor_counts.h), and the sum of their floors (arith_floor.h).
//
// A block does not carry its type id. A slot's block is known by its class: one block of every
// type the table builds on its own is made once, and its class names the type. The children of
// a template chain are known by the template's rows (child i is row i), which also covers the
// types that only a chain can build (the delay writer and its readers); other chains are walked
// child by child by class.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "arith_floor.h"
#include "block_floor_counts.h"
#include "block_rig.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_type_table.h"
#include "kernel/engine/templates/block_graph_templates.h"
#include "kernel/engine/variant/engine_variant.h"
#include "variant_bench_rig.h"

namespace kz_bench {

// The sum over a patch's blocks.
struct PatchFloor {
    double floorNs = 0.0;  // sum of 128 x max(chain x latency, ops / scalar throughput)
    double chainNs = 0.0;  // sum of 128 x chain x latency alone
    std::uint32_t blocks = 0;
    std::uint32_t unknown = 0;  // blocks whose type was not found
    // Types found that the count table lacks, with how many blocks of each.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> uncounted;
};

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
            const std::type_index index(typeid(*b));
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

inline void AddBlock(PatchFloor& sum, std::uint32_t type) {
    ++sum.blocks;
    if (type == 0) {
        ++sum.unknown;
        return;
    }
    const Counted* c = CountOf(type);
    if (c == nullptr) {
        for (auto& [t, n] : sum.uncounted) {
            if (t == type) {
                ++n;
                return;
            }
        }
        sum.uncounted.emplace_back(type, 1);
        return;
    }
    sum.floorNs += FloorNs(c->chain, c->ops, kFrames);
    sum.chainNs += kFrames * c->chain * Arith().opLatencyNs;
}

// One enabled entry's block: a chain by its children (by the rows of `graph` when it is the
// template's chain), any other block by its class.
inline void AddEntry(PatchFloor& sum, const KzBlock& block, const KzBlockGraphTemplate* graph) {
    const auto* chain = dynamic_cast<const KzBlockChain*>(&block);
    if (chain == nullptr) {
        AddBlock(sum, TypeOfClass(block));
        return;
    }
    const bool byRows = graph != nullptr && graph->rowCount == chain->ChildCount();
    for (std::uint32_t i = 0; i < chain->ChildCount(); ++i) {
        const KzVariantSlot& entry = chain->Entry(i);
        if (entry.block == nullptr || entry.enabled == 0) {
            continue;
        }
        if (byRows && dynamic_cast<const KzBlockChain*>(entry.block) == nullptr) {
            AddBlock(sum, graph->rows[i].type);
        } else {
            AddEntry(sum, *entry.block, nullptr);
        }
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

// Counters beside a patch's time: its floor, the multiple of that floor it takes, the multiple
// of real time the floor allows and the chain-latency part of the floor. Answers a note for the
// label: the block count, and what the floor leaves out.
inline std::string ReportPatchFloor(benchmark::State& state, const KzEngineVariant& variant,
                                    double nsPerBlock) {
    const PatchFloor sum = FloorOfVariant(variant);
    state.counters["floor_ns"] = sum.floorNs;
    state.counters["x_floor"] = sum.floorNs > 0.0 ? nsPerBlock / sum.floorNs : 0.0;
    state.counters["floor_x_realtime"] = sum.floorNs > 0.0 ? kBlockAudioNs / sum.floorNs : 0.0;
    state.counters["chain_ns"] = sum.chainNs;
    std::string note = std::to_string(sum.blocks) + " blocks";
    if (sum.unknown != 0) {
        note += ", " + std::to_string(sum.unknown) + " of unknown type left out";
    }
    if (!sum.uncounted.empty()) {
        note += ", uncounted types left out:";
        for (const auto& [type, n] : sum.uncounted) {
            char item[32];
            std::snprintf(item, sizeof item, " 0x%x (%u)", type, n);
            note += item;
        }
    }
    return note;
}

}  // namespace kz_bench
