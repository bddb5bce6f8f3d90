// The fourteen block-graph templates: constant descriptor lists that a variant hands to its
// factory's BuildChain when a build command names one of their effect codes. Each is a fixed
// signal-flow graph over the engine's bus ids; the variant points ids 39 to 48 at one channel's
// buffers before it builds (39 mono source, 43 mono result on the same buffer, 44/45 the wet
// pair its mixer combines with the dry pair 40/41, 4 to 7, 16, 18, 19 working buses).
//
// A row of type 0 is an empty position: the chain keeps an enabled entry without a block there,
// so the rows behind it keep their numbers (which the sectioned chain's parameter ids rely on).
// A row whose block type is not available builds nothing in the same way.
#pragma once

#include <cstdint>

#include "kernel/engine/factory/block_descriptor.h"

class KzBlockChain;
class KzBlockFactory;

extern const KzBlockDescriptor KzTemplate206[];
extern const KzBlockDescriptor KzTemplate20C[];
extern const KzBlockDescriptor KzTemplate213[];
extern const KzBlockDescriptor KzTemplate219[];
extern const KzBlockDescriptor KzTemplate21B[];
extern const KzBlockDescriptor KzTemplate21C[];
extern const KzBlockDescriptor KzTemplate21E[];
extern const KzBlockDescriptor KzTemplate227[];
extern const KzBlockDescriptor KzTemplate22D[];
extern const KzBlockDescriptor KzTemplate24C[];
extern const KzBlockDescriptor KzTemplate1000D[];
extern const KzBlockDescriptor KzTemplate1001E[];
extern const KzBlockDescriptor KzTemplate1001F[];
extern const KzBlockDescriptor KzTemplate10027[];

// One template with what BuildChain needs besides the rows.
struct KzBlockGraphTemplate {
    std::uint32_t effectCode;
    const KzBlockDescriptor* rows;  // ended by a KZ_BLOCK_LIST_END descriptor
    std::uint32_t rowCount;         // rows before the terminator
    std::uint32_t lineCount;        // shared delay lines the chain creates (1 for 0x20c only)
    std::uint8_t sectioned;         // 1 for 0x1000d only
};

inline constexpr std::uint32_t KZ_BLOCK_GRAPH_TEMPLATE_COUNT = 14;

// All fourteen templates (KZ_BLOCK_GRAPH_TEMPLATE_COUNT entries).
const KzBlockGraphTemplate* KzBlockGraphTemplates();

// The template of an effect code, or null when the code names none.
const KzBlockGraphTemplate* KzFindBlockGraphTemplate(std::uint32_t effectCode);

// The chain of a template, bound to the buses the factory's bus set names now; null without
// memory for the chain.
KzBlockChain* KzBuildBlockGraphTemplate(KzBlockFactory& factory, const KzBlockGraphTemplate& graph);
