// The run order checked against slot order on any patch: bytes become a patch of a two-channel
// variant (type 5 or 9, the only types whose channels' blocks run as pairs; types 3 and 10 name
// no partners) and its life (builds at any position, the same or another code at the other
// channel's position, parameters of any word, link sources, slot switches, routing and
// pre-filter options, runs of 1 to 128 frames on inputs with silence, denormals, NaN and
// infinities), applied alike to two variants on bus sets of their own: one with pairing on, one
// running every slot in slot order. After every step all of both bus sets' buffers must hold the
// same values (bit for bit, any NaN counting as any other, see SameValue), and the shared
// generator must be where the other run left it. A wrong output mark, footprint or pair loop
// shows up here as a difference on some patch nobody wrote by hand.
//
// Shared by the pairing fuzz target (pairing_fuzz.cpp) and the engine suite's fixed-seed run of
// the same builder; no test framework here.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "kernel/blocks/common/random.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/factory/block_type_table.h"
#include "kernel/engine/templates/block_graph_templates.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_t5.h"
#include "kernel/engine/variants/variant_t9.h"

namespace kz_pairing {

// The input's bytes, read front to back; past the end every read is 0, so any input is a
// patch (an empty one builds nothing and runs nothing).
class Bytes {
  public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Done() const { return pos_ >= size_; }
    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint32_t Word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) {
            w = (w << 8) | Byte();
        }
        return w;
    }
    // An index below n (n > 0), from one byte or two.
    std::uint32_t Below(std::uint32_t n) {
        const std::uint32_t v = n <= 256 ? Byte() : (std::uint32_t{Byte()} << 8) | Byte();
        return v % n;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Codes whose blocks have pair loops or whose templates' chains run as pairs, and their
// neighbours in the builders' tables: the fuzz draws from these half the time.
inline constexpr std::uint32_t kFavouredCodes[] = {
    KZ_EFFECT_PREAMP,
    KZ_EFFECT_TEMPLATE_219,
    KZ_EFFECT_STEREO_REVERB,
    KZ_EFFECT_STEREO_MOD_DELAY,
    KZ_EFFECT_TEMPLATE_21E,
    KZ_EFFECT_MULTI_VOICE_MOD_DELAY,
    KZ_EFFECT_TEMPLATE_22D,
    KZ_EFFECT_TEMPLATE_20C,
    KZ_EFFECT_TEMPLATE_206,
    KZ_EFFECT_TEMPLATE_213,
    KZ_EFFECT_TEMPLATE_21B,
    KZ_EFFECT_TEMPLATE_21C,
    KZ_EFFECT_TEMPLATE_227,
    KZ_EFFECT_TEMPLATE_24C,
    KZ_EFFECT_TEMPLATE_1001E,
    KZ_EFFECT_TEMPLATE_1001F,
    KZ_EFFECT_STATE_VARIABLE_FILTER,
    KZ_EFFECT_TRIPLE_SVF_ALT,
    KZ_EFFECT_KEYED_COMPRESSOR,
    KZ_EFFECT_FIVE_BAND_EQ,
    KZ_EFFECT_AUTO_PAN,
    KZ_EFFECT_FILTERED_MOD_DELAY,
    KZ_EFFECT_SHAPED_OSCILLATOR,
    KZ_EFFECT_SMOOTH_DELAY,
    KZ_EFFECT_SMOOTH_DELAY_VARIANT,
    KZ_EFFECT_TRIPLE_GAIN,
    KZ_EFFECT_TRIPLE_GAIN_ALT,
    KZ_EFFECT_COMPOSITE_MODULATION,
    KZ_EFFECT_COMPOSITE_MOD_246,
    KZ_EFFECT_EXPANDER,
    KZ_EFFECT_EXPANDER_ALT,
    0x230,  // phaser core
    0x245,  // LFO bank
};

// Every code a builder might take: each block type the factory makes, each template's effect
// code, and the codes that select a fixed block.
inline const std::vector<std::uint32_t>& AllCodes() {
    static const std::vector<std::uint32_t> codes = [] {
        std::vector<std::uint32_t> c(std::begin(kFavouredCodes), std::end(kFavouredCodes));
        const KzBlockTypeTable& types = KzStandardBlockTypes();
        for (std::uint32_t i = 0; i < types.count; ++i) {
            if (types.rows[i].create != nullptr) {
                c.push_back(types.rows[i].type);
            }
        }
        const KzBlockGraphTemplate* graphs = KzBlockGraphTemplates();
        for (std::uint32_t i = 0; i < KZ_BLOCK_GRAPH_TEMPLATE_COUNT; ++i) {
            c.push_back(graphs[i].effectCode);
        }
        for (std::uint32_t code :
             {KZ_EFFECT_COMPOSITE_MOD_10010, KZ_EFFECT_COMPOSITE_MOD_10012, 0x2010000u}) {
            c.push_back(code);
        }
        std::sort(c.begin(), c.end());
        c.erase(std::unique(c.begin(), c.end()), c.end());
        return c;
    }();
    return codes;
}

// The variant with its pairing partner map in reach of the builder (the variant unchanged).
template <typename Variant>
class Exposed : public Variant {
  public:
    using Variant::Variant;
    ~Exposed() override {
        if (saved_ != nullptr) {
            this->factory = saved_;
        }
    }
    std::uint32_t PartnerOf(std::uint32_t d) const { return this->PairPartner(d); }
    // Builds from here on through `other` (which outlives the variant); the variant's own
    // factory comes back before the base destructor deletes it.
    void UseFactory(KzBlockFactory* other) {
        saved_ = this->factory;
        this->factory = other;
    }

  private:
    KzBlockFactory* saved_ = nullptr;
};

// One variant on a bus set of its own.
template <typename Variant>
struct Side {
    Side() : variant(&buses, &ctx) {
        ctx.rate = 48000.0f;
        ctx.invRate = 1.0f / 48000.0f;
    }
    std::uint32_t Message(std::uint32_t cls, std::uint32_t sub, std::uint32_t d,
                          std::uint32_t value) {
        const KzEngineMessage m{KzMakeMessageWord(cls, sub, d), 0, value, 0};
        return variant.HandleMessage16(&m);
    }
    void Process(const float* left, const float* right, std::uint32_t frames) {
        std::memcpy(buses.Bus(KZ_BUS_INPUT_LEFT), left, frames * sizeof(float));
        std::memcpy(buses.Bus(KZ_BUS_INPUT_RIGHT), right, frames * sizeof(float));
        variant.Process(buses.Bus(KZ_BUS_INPUT_LEFT), buses.Bus(KZ_BUS_STAGE0_LEFT),
                        buses.Bus(KZ_BUS_STAGE0_RIGHT), frames);
    }

    KzEngineContext ctx{};
    KzEngineBusSet buses;
    std::unique_ptr<KzBlockFactory> factory;  // Exposed::UseFactory's, when a test gives a table
    Exposed<Variant> variant;
};

// Whether two samples are the same: the same bits, signed zeros, denormals and infinities
// included, except that every NaN equals every other NaN. Where both operands of an operation
// are NaN, which one comes out (its sign and payload) is the optimiser's choice (it may swap the
// operands of a commutative operation), so a pair loop and a single loop compiled from the same
// step may honestly differ there (as the engine's identity tests hold, kz_test::SameBits).
inline bool SameValue(float a, float b) {
    const std::uint32_t x = std::bit_cast<std::uint32_t>(a);
    const std::uint32_t y = std::bit_cast<std::uint32_t>(b);
    constexpr std::uint32_t kMagnitude = 0x7FFFFFFFu;
    constexpr std::uint32_t kInfinity = 0x7F800000u;
    return x == y || ((x & kMagnitude) > kInfinity && (y & kMagnitude) > kInfinity);
}

// Where the two runs first parted, if they did.
struct Outcome {
    bool same = true;
    std::uint32_t variantType = 0;
    std::uint32_t steps = 0;      // steps applied
    std::uint32_t runs = 0;       // process runs among them
    std::uint32_t mostPairs = 0;  // most slots the paired variant ran as pairs at once
    std::string difference;       // the first difference, with the step that showed it
    std::string log;              // the steps up to it, one a line (when asked for)
};

// A float word for a parameter or a link source: ordinary values of the usual ranges, integer
// switches and kinds, and the edges (zero, negative zero, huge, denormal, infinite, NaN).
inline std::uint32_t ParamWord(Bytes& in) {
    const std::uint8_t kind = in.Byte();
    const std::uint8_t v = in.Byte();
    switch (kind % 12) {
        case 0:
            return v % 16;  // an integer word: switches, kinds, waveforms
        case 1:
            return std::bit_cast<std::uint32_t>(static_cast<float>(v) / 255.0f);
        case 2:
            return std::bit_cast<std::uint32_t>(static_cast<float>(v) * 0.5f - 64.0f);  // dB
        case 3:
            return std::bit_cast<std::uint32_t>(20.0f * std::pow(1.03f, static_cast<float>(v)));
        case 4:
            return std::bit_cast<std::uint32_t>(static_cast<float>(v) * 10.0f);  // ms
        case 5: {
            static constexpr float kEdges[] = {0.0f,  -0.0f,  1.0f, -1.0f, 1e30f,  -1e30f,
                                               3e38f, 1e-30f, 0.5f, 2.0f,  100.0f, 1e5f};
            return std::bit_cast<std::uint32_t>(kEdges[v % std::size(kEdges)]);
        }
        case 6:
            return 0x7fc00000u | v;  // NaN
        case 7:
            return (v & 1) != 0 ? 0x7f800000u : 0xff800000u;  // infinities
        case 8:
            return 0x00000001u + v;  // denormal
        case 9:
            return in.Word();
        default:
            return std::bit_cast<std::uint32_t>(static_cast<float>(static_cast<std::int8_t>(v)) /
                                                16.0f);
    }
}

// The input signal of a run's channel: one kind (noise, silence, denormals, huge values,
// NaN and infinities among noise, a constant) and a seed, both from the input; answers them as
// kind * 256 + seed, for the log.
inline std::uint32_t FillSignal(Bytes& in, float* out, std::uint32_t frames) {
    const std::uint8_t kind = in.Byte();
    const std::uint8_t seed = in.Byte();
    std::uint32_t h = seed * 2654435761u + 12345u;
    for (std::uint32_t i = 0; i < frames; ++i) {
        h = h * 1664525u + 1013904223u;
        const float noise = static_cast<float>(h >> 9) / 4194304.0f - 1.0f;
        float x = 0.0f;
        switch (kind % 8) {
            case 0:
            case 1:
            case 2:
                x = noise;
                break;
            case 3:
                x = 0.0f;
                break;
            case 4:
                x = std::bit_cast<float>((1u + (h >> 9)) | ((i & 1u) << 31));  // denormals
                break;
            case 5:
                x = i % 3 == 0 ? 3e38f : noise * 4.0f;
                break;
            case 6:
                x = noise;
                if ((h >> 28) == 0) {
                    x = std::numeric_limits<float>::quiet_NaN();
                } else if ((h >> 28) == 1) {
                    x = (h & 1) != 0 ? std::numeric_limits<float>::infinity()
                                     : -std::numeric_limits<float>::infinity();
                }
                break;
            default:
                x = 0.25f;  // DC
                break;
        }
        out[i] = x;
    }
    return (kind % 8u) * 256u + seed;
}

// Builds and runs the patch the bytes describe on a paired and a slot-order variant; stops at
// the first difference. `maxRuns` bounds the process runs (an input's cost); `withLog` writes
// the steps into the outcome as they are applied; `types`, when given, is the block-type table
// the builds after Init use on both sides (a test's, to show that a wrong mark is caught).
template <typename Variant>
Outcome RunVariant(Bytes& in, std::uint32_t variantType, std::uint32_t maxRuns, bool withLog,
                   const KzBlockTypeTable* types = nullptr) {
    Outcome out;
    out.variantType = variantType;
    KzRandom& random = KzRandom::Shared();
    random.Seed(in.Word() | 1u);
    const std::uint8_t setup = in.Byte();

    auto paired = std::make_unique<Side<Variant>>();
    auto plain = std::make_unique<Side<Variant>>();
    auto note = [&](const char* fmt, auto... args) {
        if (withLog) {
            char line[160];
            std::snprintf(line, sizeof line, fmt, args...);
            out.log += line;
            out.log += '\n';
        }
    };
    // One step on both sides from the same generator state; both must leave it alike, and
    // steps that answer (commands, parameters, Update, Sanitize) must answer alike.
    auto lockstep = [&](auto&& step) {
        const std::uint32_t before = random.State();
        std::uint32_t after = before;
        std::uint32_t answers[2] = {};
        for (int k = 0; k < 2; ++k) {
            Side<Variant>& side = k == 0 ? *paired : *plain;
            if constexpr (std::is_void_v<decltype(step(side))>) {
                step(side);
            } else {
                answers[k] = step(side);
            }
            if (k == 0) {
                after = random.State();
                random.Seed(before);
            }
        }
        if (answers[0] != answers[1] && out.same) {
            out.same = false;
            char text[120];
            std::snprintf(text, sizeof text, "answers: paired run %u, slot order %u", answers[0],
                          answers[1]);
            out.difference = text;
        }
        if (random.State() != after && out.same) {
            out.same = false;
            char text[160];
            std::snprintf(text, sizeof text,
                          "shared generator: paired run left 0x%08x, slot order 0x%08x", after,
                          random.State());
            out.difference = text;
        }
        random.Seed(after);
    };
    auto compare = [&]() {
        for (std::uint32_t b = 0; b < KZ_BUS_BUFFER_COUNT && out.same; ++b) {
            const float* x = paired->buses.Buffer(b);
            const float* y = plain->buses.Buffer(b);
            if (std::memcmp(x, y, KZ_BLOCK_FRAMES * sizeof(float)) == 0) {
                continue;
            }
            std::uint32_t i = 0;
            while (i < KZ_BLOCK_FRAMES && SameValue(x[i], y[i])) {
                ++i;
            }
            if (i == KZ_BLOCK_FRAMES) {
                continue;
            }
            out.same = false;
            char text[200];
            std::snprintf(text, sizeof text,
                          "buffer %u frame %u: paired 0x%08x (%g), slot order 0x%08x (%g)", b, i,
                          std::bit_cast<std::uint32_t>(x[i]), static_cast<double>(x[i]),
                          std::bit_cast<std::uint32_t>(y[i]), static_cast<double>(y[i]));
            out.difference = text;
        }
    };

    // Construction: the paired side as the engine starts a variant (InitBeforeProcessing) or
    // with pairing switched on after Init; the other in slot order. Then running, with the
    // full graph on (off for one input in four).
    const bool engineInit = (setup & 1) != 0;
    // Mirrored: every build and parameter at a position goes to the other channel's alike, as
    // the heaviest patches are, so that most positions can pair; otherwise the other channel's
    // position follows now and then, with another code as often as not.
    const bool mirror = (setup & 4) != 0;
    note("variant %u, paired side %s%s", variantType,
         engineInit ? "InitBeforeProcessing" : "Init, SetPairing(true)",
         mirror ? ", mirrored" : "");
    lockstep([&](Side<Variant>& s) {
        if (&s == paired.get() && engineInit) {
            s.variant.InitBeforeProcessing();
        } else {
            s.variant.Init();
            s.variant.SetPairing(&s == paired.get());
        }
        if (types != nullptr) {
            s.factory = std::make_unique<KzBlockFactory>(&s.buses, &s.ctx, *types);
            s.variant.UseFactory(s.factory.get());
        }
        s.Message(KZ_ENGINE_CLASS_VARIANT, KzCommandVariant::kCommandRun, 0, 0);
        s.Message(KZ_ENGINE_CLASS_VARIANT, KzCommandVariant::kCommandEnable, 0,
                  (setup & 0x18) == 0x18 ? 0u : 1u);
    });
    compare();

    // The positions the other channel mirrors, and the slots built so far (what parameters
    // go to, mostly).
    const std::uint32_t slotCount = paired->variant.SlotCount();
    std::vector<std::uint32_t> mirrored;
    for (std::uint32_t d = 0; d < slotCount; ++d) {
        if (paired->variant.PartnerOf(d) != 0) {
            mirrored.push_back(d);
        }
    }
    std::vector<std::uint32_t> built;
    const auto& codes = AllCodes();
    auto anySlot = [&](std::uint8_t how) -> std::uint32_t {
        if (how < 160 && !mirrored.empty()) {
            return mirrored[in.Below(static_cast<std::uint32_t>(mirrored.size()))];
        }
        if (how < 224 && !built.empty()) {
            return built[in.Below(static_cast<std::uint32_t>(built.size()))];
        }
        return in.Below(slotCount + 2);  // past the end now and then
    };
    auto partnerOf = [&](std::uint32_t d) { return paired->variant.PartnerOf(d); };
    auto command = [&](std::uint32_t sub, std::uint32_t d, std::uint32_t value) {
        lockstep(
            [&](Side<Variant>& s) { return s.Message(KZ_ENGINE_CLASS_VARIANT, sub, d, value); });
    };

    std::vector<float> left(KZ_BLOCK_FRAMES);
    std::vector<float> right(KZ_BLOCK_FRAMES);
    constexpr std::uint32_t kMaxSteps = 400;
    while (out.same && !in.Done() && out.runs < maxRuns && out.steps < kMaxSteps) {
        ++out.steps;
        const std::uint8_t op = in.Byte();
        switch (op % 16) {
            case 0:
            case 1:
            case 2: {
                // A build, often with the other channel's position built too (the same code
                // mostly, so that the two can pair), and switched on.
                const std::uint32_t d = anySlot(in.Byte());
                const std::uint8_t pick = in.Byte();
                // Mirrored patches keep mostly to the favoured codes: one block of another
                // type on a shared working buffer keeps a channel's later blocks from pairing.
                std::uint32_t code =
                    pick < (mirror ? 224 : 128)
                        ? kFavouredCodes[pick % std::size(kFavouredCodes)]
                        : codes[in.Below(static_cast<std::uint32_t>(codes.size()))];
                if (pick == 255) {
                    code = in.Word();
                }
                const std::uint8_t how = in.Byte();
                note("build %u code 0x%x (how %u)", d, code, how);
                command(KzCommandVariant::kCommandBuild, d, code);
                built.push_back(d);
                if ((how & 3) != 0) {
                    command(KzCommandVariant::kCommandEnable, d, 1);
                }
                const std::uint32_t p = partnerOf(d);
                if (p != 0 && (mirror || (how & 12) != 0)) {
                    const std::uint32_t other =
                        !mirror && (how & 16) != 0
                            ? codes[in.Below(static_cast<std::uint32_t>(codes.size()))]
                            : code;
                    note("build %u code 0x%x", p, other);
                    command(KzCommandVariant::kCommandBuild, p, other);
                    built.push_back(p);
                    if (mirror ? (how & 3) != 0 : (how & 32) == 0) {
                        command(KzCommandVariant::kCommandEnable, p, 1);
                    }
                }
                break;
            }
            case 3:
            case 4:
            case 5: {
                // A parameter word, to the other channel's position as well half the time.
                const std::uint32_t d = anySlot(static_cast<std::uint8_t>(160 + in.Byte() % 96));
                const std::uint8_t idKind = in.Byte();
                std::uint32_t id = 0;
                if (idKind < 160) {
                    id = idKind % 40;
                } else if (idKind < 224) {
                    id = in.Byte() % 0x80;  // the LFO bank's: bits 4-7 the field, 0-3 the LFO
                } else {
                    static constexpr std::uint32_t kHigh[] = {64, 65, 68, 128, 192, 196, 320, 448};
                    id = kHigh[idKind % std::size(kHigh)];
                }
                const std::uint32_t word = ParamWord(in);
                note("param %u id %u word 0x%08x", d, id, word);
                lockstep(
                    [&](Side<Variant>& s) { s.Message(KZ_ENGINE_CLASS_BLOCK_PARAM, d, id, word); });
                const std::uint32_t p = partnerOf(d);
                if (p != 0 && (mirror || (idKind & 1) != 0)) {
                    lockstep([&](Side<Variant>& s) {
                        return s.Message(KZ_ENGINE_CLASS_BLOCK_PARAM, p, id, word);
                    });
                }
                break;
            }
            case 6: {
                const std::uint32_t d = anySlot(in.Byte());
                const bool on = (in.Byte() & 1) != 0;
                note("enable %u %d", d, on ? 1 : 0);
                command(KzCommandVariant::kCommandEnable, d, on ? 1 : 0);
                break;
            }
            case 7: {
                const std::uint32_t d = anySlot(in.Byte());
                note("clear %u", d);
                command(KzCommandVariant::kCommandClear, d, 0);
                break;
            }
            case 8: {
                // A link source (class 3), or a value to a link-driven position.
                const std::uint32_t d = anySlot(in.Byte());
                const std::uint32_t source = in.Byte() % 8;
                const std::uint32_t word = ParamWord(in);
                note("source %u.%u word 0x%08x", d, source, word);
                lockstep(
                    [&](Side<Variant>& s) { s.Message(KZ_ENGINE_CLASS_SOURCE, d, source, word); });
                break;
            }
            case 9: {
                // The routing option, the type-5 pre-filters, run/stop, the full graph.
                const std::uint8_t which = in.Byte();
                const std::uint32_t value = which >= 128 ? in.Word() : in.Byte() % 4;
                switch (which % 5) {
                    case 0:
                        note("routing %u", value);
                        command(KzTwoChannelVariant::kCommandRouting, 0, value);
                        break;
                    case 1:
                        note("pre-filter switch %u %u", which >> 7, value);
                        command(5, which >> 7, value);
                        break;
                    case 2: {
                        const std::uint32_t word = ParamWord(in);
                        note("pre-filter frequency %u 0x%08x", which >> 7, word);
                        command(6, which >> 7, word);
                        break;
                    }
                    case 3:
                        note("run %u", value & 1);
                        command(KzCommandVariant::kCommandRun, 0, value & 1);
                        break;
                    default:
                        note("full graph %u", value & 1);
                        command(KzCommandVariant::kCommandEnable, 0, value & 1);
                        break;
                }
                break;
            }
            case 10: {
                // What the engine calls besides processing.
                const std::uint8_t which = in.Byte() % 8;
                note("engine call %u", which);
                lockstep([&](Side<Variant>& s) -> std::uint32_t {
                    if (which == 0) {
                        s.variant.Reset();
                        return 0;
                    }
                    return which == 1 ? s.variant.Sanitize() : s.variant.Update();
                });
                break;
            }
            case 11: {
                // Pairing switched off and on again on the paired side (a fresh plan).
                const bool on = (in.Byte() & 3) != 0;
                note("pairing %d", on ? 1 : 0);
                const std::uint32_t before = random.State();
                paired->variant.SetPairing(on);
                random.Seed(before);
                break;
            }
            default: {
                // A run: 1 to 128 frames, a full block most often.
                const std::uint8_t f = in.Byte();
                const std::uint32_t frames = f < 128   ? KZ_BLOCK_FRAMES
                                             : f < 192 ? 1u + f % 64
                                                       : 1u + f % KZ_BLOCK_FRAMES;
                const std::uint32_t l = FillSignal(in, left.data(), frames);
                const std::uint32_t r = FillSignal(in, right.data(), frames);
                note("run %u frames, inputs kind %u seed %u, kind %u seed %u", frames, l >> 8,
                     l & 255, r >> 8, r & 255);
                lockstep([&](Side<Variant>& s) { s.Process(left.data(), right.data(), frames); });
                ++out.runs;
                out.mostPairs = std::max(out.mostPairs, paired->variant.PairedSlotCount());
                break;
            }
        }
        compare();
        if (!out.same) {
            char where[64];
            std::snprintf(where, sizeof where, " (step %u, run %u)", out.steps, out.runs);
            out.difference += where;
        }
    }
    return out;
}

// The first byte picks the variant type; the rest is the patch.
inline Outcome RunPatch(const std::uint8_t* data, std::size_t size, std::uint32_t maxRuns,
                        bool withLog = false, const KzBlockTypeTable* types = nullptr) {
    Bytes in(data, size);
    if ((in.Byte() & 1) == 0) {
        return RunVariant<KzEngineVariantT5>(in, 5, maxRuns, withLog, types);
    }
    return RunVariant<KzEngineVariantT9>(in, 9, maxRuns, withLog, types);
}

}  // namespace kz_pairing
