// How a block declares its parameters.
//
// A block lists its parameters in one table and returns it from KzBlock::Params; the one
// KzBlock::SetParam reads the table. So the finite-float rule, the integer rule, dB conversion
// and range refusals live here, in one place, and a block only says what each parameter is:
//
//   const KzParamTable* KzGainBlock::Params() const {
//       static constexpr KzParamRow kRows[] = {
//           {.id = 1, .apply = &KzParamCall<&KzGainBlock::SetGainDb>},
//           {.id = 3, .range = KzParamRange::Closed(0.0f, 1.0f), .refused = KZ_ENGINE_OK,
//            .apply = &KzParamCall<&KzGainBlock::SetLevel>},
//       };
//       static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
//       return &kTable;
//   }
//
// A row says
//   - which ids it covers: `id`, and with `count` a run of ids (an array of parameters: the row's
//     target learns the position in the run, plus `indexBase`, as `index`); with `sections` the run
//     counts sections (bits 10-15 of the id) instead, for an embedded part that takes the index
//     within its section; KZ_PARAM_FROM_HERE on covers every id (or section) from `id` on;
//   - how the 32-bit value is read (`kind`: float, dB, integer, switch, or raw for a part that
//     reads it with its own table);
//   - for the float kinds, the `range` the value must lie in (tested after the finite-float
//     rule, on the dB value for the dB kinds) and the answer for a value outside it (`refused`:
//     2, or 0 where the block ignores it, or another answer the block gives);
//   - what the value drives (`apply`): a member (KzParamStore), a setter (KzParamCall), an
//     embedded part (KzParamForward), another table of the same block (KzParamSubTable) or
//     nothing but a fixed answer (KzParamAnswer).
// The table's policy gives the answer for an id that no row names, the answer for a float that
// fails the finite-float rule (2, or 0 where a block ignores such values), whether an unknown id's
// value is tested as a float before the id is looked at, and which bits of the id name a
// parameter. A refused value never changes anything.
//
// Parts that blocks embed (filter sections, the envelope detector) declare tables the same way
// over their own class and are reached through KzParamForward.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <tuple>
#include <type_traits>

#include "kernel/engine/block.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/engine_types.h"

// How a parameter's 32-bit value is read.
enum class KzParamKind : std::uint8_t {
    kFloat,         // a float: finite-float rule, then the range
    kDecibel,       // a level in dB: rule and range on the dB value; drives 10^(dB/20)
    kDecibelFloor,  // as kDecibel, but silence (0) below -96 dB
    kInteger,       // the 32-bit word itself (types, modes, banks): no float rule, no range
    kSwitch,        // an integer word: exactly 1 switches on (drives 1), any other word off (0)
    kFlag,          // an integer word: any word but 0 switches on (drives 1)
    kRaw,           // not read: the target (an embedded part) reads it with its own table
};

// Where a float parameter must lie. Comparisons only (no arithmetic), so a range never changes a
// value that it accepts.
struct KzParamRange {
    float low = -std::numeric_limits<float>::infinity();
    float high = std::numeric_limits<float>::infinity();
    bool lowOpen = false;
    bool highOpen = false;
    // Also below half the host's sample rate: the cut-off of the tangent designs (and at least 0).
    bool belowHalfRate = false;

    static constexpr KzParamRange Any() { return {}; }
    // low <= v <= high
    static constexpr KzParamRange Closed(float low, float high) { return {low, high}; }
    // low < v < high
    static constexpr KzParamRange Open(float low, float high) {
        return {low, high, true, true, false};
    }
    // v >= low
    static constexpr KzParamRange AtLeast(float low) { return {.low = low}; }
    // v > low
    static constexpr KzParamRange Above(float low) { return {.low = low, .lowOpen = true}; }
    // v <= high
    static constexpr KzParamRange AtMost(float high) { return {.high = high}; }
    // v < high
    static constexpr KzParamRange Below(float high) { return {.high = high, .highOpen = true}; }
    // 0 <= v < fs / 2 (only the sign while the block has no host context).
    static constexpr KzParamRange Cutoff() { return {.belowHalfRate = true}; }
    // low <= v <= high and a usable cut-off.
    static constexpr KzParamRange CutoffWithin(float low, float high) {
        return {.low = low, .high = high, .belowHalfRate = true};
    }

    bool Contains(float v, const KzEngineContext* host) const;
};

// What a row's target receives.
struct KzParamArg {
    float value = 0.0f;       // float kinds (the dB kinds: the linear gain)
    std::uint32_t word = 0;   // integer kinds (switches and flags: 0 or 1)
    std::uint32_t index = 0;  // position in the row's run of ids or sections
    std::uint32_t part = 0;   // part number handed down by the enclosing table (KzParamSubTable)
    KzParamId id = 0;         // raw rows: the id the part receives (the index within a section)
    const std::uint32_t* raw = nullptr;  // raw rows: the caller's value, unread
    const KzEngineContext* host = nullptr;
};

template <class Owner>
using KzParamApplyFn = std::uint32_t (*)(Owner& owner, const KzParamArg& arg);

// `count` that covers every id (or section) from the row's `id` on.
inline constexpr std::uint32_t KZ_PARAM_FROM_HERE = 0xFFFFFFFFu;

// One row of a table over Owner (KzBlock for blocks).
template <class Owner>
struct KzParamRowOf {
    KzParamId id = 0;
    std::uint32_t count = 1;
    // Added to the position in the run: for an array whose elements several rows name.
    std::uint32_t indexBase = 0;
    bool sections = false;
    KzParamKind kind = KzParamKind::kFloat;
    KzParamRange range = {};
    std::uint32_t refused = KZ_ENGINE_ERR_BAD_VALUE;
    KzParamApplyFn<Owner> apply = nullptr;

    // The same row over a run of `n` ids or sections.
    constexpr KzParamRowOf Count(std::uint32_t n) const {
        KzParamRowOf row = *this;
        row.count = n;
        return row;
    }
    // The same row with its positions counted from `base`.
    constexpr KzParamRowOf IndexBase(std::uint32_t base) const {
        KzParamRowOf row = *this;
        row.indexBase = base;
        return row;
    }
};

// A row for a section handed on whole: the value is not read here, and `apply` (an embedded
// part's table, a sub-table or a fixed answer) receives the index within the section. Runs of
// sections through .Count(n), positions from a base through .IndexBase(base).
template <class Owner = KzBlock>
constexpr KzParamRowOf<Owner> KzParamSectionRow(KzParamId section,
                                                std::type_identity_t<KzParamApplyFn<Owner>> apply) {
    return {.id = section, .sections = true, .kind = KzParamKind::kRaw, .apply = apply};
}

// Answers for what no row takes.
struct KzParamPolicy {
    std::uint32_t unknown = KZ_ENGINE_ERR_UNKNOWN;      // an id that no row names
    std::uint32_t nonFinite = KZ_ENGINE_ERR_BAD_VALUE;  // a float failing the finite-float rule
    bool valueFirst = true;              // an unknown id's value is tested as a float before the id
    std::uint32_t idMask = 0xFFFFFFFFu;  // the id bits that name a parameter
};

// Reads a raw value by a row's kind and range into `arg`. False when the value is missing, fails
// the finite-float rule or lies outside the range; `refusal` is then the answer (nonFinite or
// refused, which may be 0 for a value that is ignored).
bool KzReadParamValue(KzParamKind kind, const KzParamRange& range, std::uint32_t refused,
                      std::uint32_t nonFinite, const std::uint32_t* raw,
                      const KzEngineContext* host, KzParamArg& arg, std::uint32_t& refusal);
// The answer for an id that no row names.
std::uint32_t KzUnknownParamAnswer(const KzParamPolicy& policy, const std::uint32_t* raw);

template <class Owner>
struct KzParamTableOf {
    const KzParamRowOf<Owner>* rows = nullptr;
    std::uint32_t count = 0;
    KzParamPolicy policy = {};

    // SetParam by the table: finds the row of the id, reads the value by the row's rules and
    // hands it to the row's target.
    std::uint32_t Apply(Owner& owner, KzParamId id, const std::uint32_t* raw,
                        const KzEngineContext* host, std::uint32_t part = 0) const {
        const KzParamId masked = id & policy.idMask;
        for (std::uint32_t r = 0; r < count; ++r) {
            const KzParamRowOf<Owner>& row = rows[r];
            const std::uint32_t key = row.sections ? KzParamSection(masked) : masked;
            if (key < row.id || (row.count != KZ_PARAM_FROM_HERE && key - row.id >= row.count)) {
                continue;
            }
            KzParamArg arg;
            arg.index = key - row.id + row.indexBase;
            arg.part = part;
            arg.id = row.sections ? KzParamIndex(masked) : masked;
            arg.raw = raw;
            arg.host = host;
            std::uint32_t refusal = KZ_ENGINE_OK;
            if (!KzReadParamValue(row.kind, row.range, row.refused, policy.nonFinite, raw, host,
                                  arg, refusal)) {
                return refusal;
            }
            return row.apply(owner, arg);
        }
        return KzUnknownParamAnswer(policy, raw);
    }
};

// Rows and tables of blocks (KzParamTable is declared in block.h).
using KzParamRow = KzParamRowOf<KzBlock>;

// A table over rows with a policy (the default: unknown ids answer 3, refused floats 2).
template <class Owner, std::size_t N>
constexpr KzParamTableOf<Owner> KzParamTableFrom(const KzParamRowOf<Owner> (&rows)[N],
                                                 KzParamPolicy policy = {}) {
    return {rows, static_cast<std::uint32_t>(N), policy};
}
template <class Owner, std::size_t N>
constexpr KzParamTableOf<Owner> KzParamTableFrom(const std::array<KzParamRowOf<Owner>, N>& rows,
                                                 KzParamPolicy policy = {}) {
    return {rows.data(), static_cast<std::uint32_t>(N), policy};
}

// ---- Targets ----

namespace kz_param_detail {

template <class M>
struct MemberTraits;
template <class C, class T>
struct MemberTraits<T C::*> {
    using Class = C;
};
template <class C, class R, class... A>
struct MemberTraits<R (C::*)(A...)> {
    using Class = C;
};
template <class C, class R, class... A>
struct MemberTraits<R (C::*)(A...) const> {
    using Class = C;
};

template <auto Member>
using ClassOf = typename MemberTraits<decltype(Member)>::Class;

// Calls a setter with what its parameter list asks for: nothing, (float) or (uint32 word), with
// the position in the run first when it takes two, or the whole KzParamArg.
template <class C, class R, class... A>
R Invoke(C& object, R (C::*method)(A...), const KzParamArg& arg) {
    if constexpr (sizeof...(A) == 0) {
        return (object.*method)();
    } else if constexpr (sizeof...(A) == 1 && (std::is_same_v<A, const KzParamArg&> && ...)) {
        return (object.*method)(arg);
    } else if constexpr (sizeof...(A) == 1 && (std::is_same_v<A, float> && ...)) {
        return (object.*method)(arg.value);
    } else if constexpr (sizeof...(A) == 1) {
        return (object.*method)(arg.word);
    } else {
        static_assert(sizeof...(A) == 2, "setters take (), (value), (index, value) or (arg)");
        using Second = std::tuple_element_t<1, std::tuple<A...>>;
        if constexpr (std::is_same_v<Second, float>) {
            return (object.*method)(arg.index, arg.value);
        } else {
            return (object.*method)(arg.index, arg.word);
        }
    }
}

// A getter that answers (a parameter whose answer is a value the block holds).
template <class C, class R>
R Invoke(C& object, R (C::*method)() const, const KzParamArg& /*arg*/) {
    return (object.*method)();
}

}  // namespace kz_param_detail

// Stores the value in a member: a float member takes the float, an integer member the word.
template <auto Member, class Owner>
std::uint32_t KzParamStore(Owner& owner, const KzParamArg& arg) {
    auto& object = static_cast<kz_param_detail::ClassOf<Member>&>(owner);
    using Field = std::remove_reference_t<decltype(object.*Member)>;
    if constexpr (std::is_floating_point_v<Field>) {
        object.*Member = arg.value;
    } else {
        object.*Member = static_cast<Field>(arg.word);
    }
    return KZ_ENGINE_OK;
}

// Calls a setter; a setter that returns nothing answers 0.
template <auto Method, class Owner>
std::uint32_t KzParamCall(Owner& owner, const KzParamArg& arg) {
    auto& object = static_cast<kz_param_detail::ClassOf<Method>&>(owner);
    using Result = decltype(kz_param_detail::Invoke(object, Method, arg));
    if constexpr (std::is_void_v<Result>) {
        kz_param_detail::Invoke(object, Method, arg);
        return KZ_ENGINE_OK;
    } else {
        return kz_param_detail::Invoke(object, Method, arg);
    }
}

// Hands the raw value to an embedded part's SetParam(id, value): a member, or for an array
// member the element at the row's `index`.
template <auto Part, class Owner>
std::uint32_t KzParamForward(Owner& owner, const KzParamArg& arg) {
    auto& object = static_cast<kz_param_detail::ClassOf<Part>&>(owner);
    auto& part = object.*Part;
    if constexpr (std::is_array_v<std::remove_reference_t<decltype(part)>>) {
        return part[arg.index].SetParam(arg.id, arg.raw);
    } else {
        return part.SetParam(arg.id, arg.raw);
    }
}

// Applies another table of the same owner to the id the row hands on; its targets learn this
// row's `index` as their `part`.
template <const auto* Table, class Owner>
std::uint32_t KzParamSubTable(Owner& owner, const KzParamArg& arg) {
    return Table->Apply(owner, arg.id, arg.raw, arg.host, arg.index);
}

// Changes nothing and answers `Answer` (an id that is accepted and ignored answers 0).
template <std::uint32_t Answer, class Owner>
std::uint32_t KzParamAnswer(Owner& /*owner*/, const KzParamArg& /*arg*/) {
    return Answer;
}
