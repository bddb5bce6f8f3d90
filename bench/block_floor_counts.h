// The counted arithmetic of each block type, which the floors in arith_floor.h turn into a
// time: what block_floor_bench sets beside each block type and the variant benchmarks sum over
// the blocks a patch runs.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"

namespace kz_bench {

// Counted arithmetic per frame, for the path a block takes at its defaults on the rig's input.
// Units: a smoother step is a multiply and an add on a chain of 2; a biquad section 5 multiplies
// and 6 adds on a recursion of one multiply and five adds (s1 -> y -> s1); an interpolated
// delay-line read about 5 (index, fraction, the blend) and a write 1; a copied or masked sample
// 1. A recursion through a delay line longer than one frame puts nothing on the per-frame chain.
// Half-rate blocks count per input frame. The tuner: 72 lags of subtract, multiply, add,
// subtract, magnitude (a mask) and accumulate every second frame, plus its input offset,
// pre-filter (a 3-operation recursion), output gain and product. The three-channel state
// variable filter's low -> low recursion: the drive less low, less d band (two subtractions), a
// multiply and an add into band, then a multiply, an add and the anti-denormal add into low.
struct Counted {
    std::uint32_t type;
    double chain;
    double ops;
};
inline constexpr double kBuses = KZ_BLOCK_BUSES;
inline constexpr Counted kCounted[] = {
    {0x2, 2.0, 3.0},     // ramp: step and wrap
    {0x80, 2.0, 4.0},    // gain: smoother and the product
    {0x84, 2.0, 9.0},    // wet/dry mix: two smoothers, two products and the sum
    {0x100, 3.0, 18.0},  // shelving tone: two first-order allpasses and the blend
    {0x101, 3.0, 12.0},  // three-band tone: two one-poles and the blend
    {0x102, 6.0, 11.0},  // biquad section
    // oversampled shaper at its default factor 6: six interpolated outputs of six taps, the
    // curve on six samples, the front end and the DC blocker; per frame the decimator's
    // third-band stage steps twice, each a 2-operation recursion (a -> kA a -> subtraction),
    // which puts 4 on the chain beside the half-band step's 3
    {0x103, 4.0, 169.0},
    {0x104, 3.0, 9.0},     // threshold attenuator: follower and the attenuation
    {0x105, 4.0, 14.0},    // gated modulator: gate, envelope, carrier (c -> s -> c: 4)
    {0x106, 2.0, 16.0},    // short delay: two smoothers and two linear taps
    {0x10c, 5.0, 12.0},    // fixed third-order IIR
    {0x10e, 0.0, kBuses},  // splitter: a copy per output bus
    {0x110, 3.0, 11.0},    // envelope control: detector and the limit
    // delay writer: the fade's step (2), its product and the line's write. The fade is stepped
    // on every frame, settled or not, so its step is the chain
    {0x111, 2.0, 4.0},
    {0x114, 2.0, 10.0},   // windowed delay: LFO, window and the feedback write
    {0x116, 0.0, 1.0},    // absolute value: a mask
    {0x117, 0.0, 10.0},   // polynomial shaper
    {0x11b, 2.0, 26.0},   // fader: four smoothers, products, sums and meters
    {0x11e, 0.0, 9.0},    // triple pair mix: three blends of two products; its four
                          // smoothers settle at the defaults and are not stepped
    {0x200, 6.0, 257.0},  // preamp: eight sections, the shaper at factor 6, the mix
    // half-band decimator: per output, the second-order branch's recursion y1 -> b is a
    // multiply and two subtractions; one output per two input frames gives 1.5 per input frame.
    // Per input frame: its copy into the pair buffer (1), half a stage step (16: the two
    // anti-denormal adds, 4 for the first-order branch, 8 for the second-order one, the sum and
    // its halving) and half of the fade (a smoother step and the product, 3)
    {0x201, 1.5, 10.5},
    {0x202, 0.0, 14.0},  // half-band interpolator
    // tapped delay: half rate; per bus 16 steps of 8 reads and their gains, and 64 line writes;
    // at rest the pre-delay glide maps onto itself and its steps are skipped: no recursion
    {0x203, 0.0, 6.5},
    // feedback network: half rate; per output frame at rest (the time glides map onto
    // themselves and are skipped) eight reads (40), the decay step (2), eight dampings of a
    // product, the anti-denormal add and a one-pole step (40), eight input adds (8), eight output
    // products and two sums of eight terms (22), three Hadamard stages (24) and eight writes
    // (8): 144, 72 per input frame. The longest recursion is a damping's (subtraction, multiply
    // and add: 3 per output frame, 1.5 per input frame)
    {0x204, 1.5, 72.0},
    // allpass diffuser: half rate; per half-rate frame four stages, each the read of its line
    // (1), x - a g and v g + a (4) and the write of v (1): 24, 12 per input frame. The line's
    // read and write are work no loop can leave out; the count of 8 had the arithmetic alone
    {0x205, 0.0, 12.0},
    {0x207, 2.0, 4.0},  // level: a gain
    // expander: the follower (the detector's product, magnitude and limit, s (2 - s) and the
    // anti-denormal add: 6; the attack/release comparison and select: 2; its step: 3) and the
    // signal's add and product (2). The envelope's recursion: the comparison with the state,
    // the select of the coefficient, the multiply and the add
    {0x20d, 4.0, 13.0},
    {0x20e, 15.0, 15.0},  // allpass feedback: four stages inside the feedback
    // state variable filter, one channel: amount, damping and tuning smoothers (6) and the
    // tuning's stability limit (5; the input gain has settled on a subnormal and is not stepped),
    // per channel the anti-denormal add (1), the input low-pass (3), the drive (2), the test
    // that the subnormal gain's product vanishes (5) and its select (2), hp (2), band (2) and
    // low (3): 20. The low -> low recursion as the three-channel filter's: 7
    {0x20f, 7.0, 31.0},
    {0x211, 0.0, 11.0},  // crossfade mixer: two blends of two products and the
                         // three-product share sum; its seven smoothers settle at
                         // the defaults and are not stepped
    {0x212, 4.0, 11.0},  // auto pan: LFO (c -> s -> c: 4 ops), clamp, two products
    {0x217, 6.0, 61.0},  // filtered modulated delay: two sections, LFO, two voices
    // four-voice modulated delay, per frame: the sine LFO (6) and three silent ones (3), four
    // weight smoothers with their adds and products and the sum (20), four read times (depth
    // 3, base 2, the sum of two and the limit: 32), four reads (20), four level smoothers (8),
    // the weighted sum (11), two sections (22), the feedback's limit, step and input product
    // (9), the fade, its product and the write (4). The longest recursion is a section's
    {0x21a, 6.0, 135.0},
    {0x21d, 3.0, 15.0},  // period detector: two envelopes and the crossing
    // keyed compressor at ratio 1 (no gain law): input and makeup smoothers (4), the detector's
    // product, magnitude and anti-denormal add (3), the attack/release comparison and select
    // (2), the envelope step (3) and the output's two products; the envelope's recursion is the
    // comparison with the state, the select, the multiply and the add
    {0x21f, 4.0, 14.0},
    // stereo reverb: the tanks run at half rate, their sections' recursions 2 per input frame;
    // the two output sections after the interpolator run at the full rate, in step, each a
    // section's recursion of 6 on every frame, which is the block's longest chain
    {0x221, 6.0, 155.0},
    {0x225, 2.0, 4.0},       // linear gain
    {0x226, 3.0, 28.0},      // shaped oscillator with its filter
    {0x228, 0.0, 24.0},      // allpass diffuser, full rate: as 0x205 on every frame
    {0x229, 2.0, 8.0},       // oscillator: ramp, offset wrap, two magnitudes
    {0x22c, 6.0, 5 * 11.0},  // five-band equaliser
    {0x22e, 5.0, 13.0},      // controlled SVF, scaled control
    {0x22f, 5.0, 13.0},      // controlled SVF
    {0x230, 18.0, 23.0},     // phaser core: four allpasses inside the feedback
    // modulated tap: the depth follower's step (a subtraction, a multiply and an add: 3, the
    // chain) and the base glide's (2), the tap's delay (product, add, the frame's conversion
    // and subtraction: 4), the interpolated read (5) and the store
    {0x231, 3.0, 15.0},
    // table shaper: the range test (two comparisons and their and, 3), the interpolated read of
    // the segment (5), the select of the first point outside the curve (1), the mix (3) and the
    // gain (1)
    {0x232, 0.0, 13.0},
    {0x233, 0.0, 2.0},  // VCA
    // dual sine oscillator: the coupled pair s += w c, c -= w s is a multiply, an add, a
    // multiply and a subtraction per frame on the c -> s -> c recursion (the two run side by
    // side). Each of the two: the step w = k x, its two limit comparisons, the pair (4), the
    // energy s s + c c (3) and its comparison: 11
    {0x234, 4.0, 22.0},
    {0x235, 3.0, 11.0},  // envelope follower
    {0x236, 2.0, 19.0},  // four-way mix: four smoothers and the sum
    {0x238, 0.0, 3.0},   // bit reducer
    {0x239, 6.0, 11.0},  // multimode filter: one section
    // smooth delays at rest: every smoother has settled and is not stepped, its value filled
    // into the pass (a store per frame each), and the lines' recursions are longer than a
    // frame. 0x23a: eight fills, two reads (10), the write's two products and two adds and the
    // write (5), two outputs of two products and a sum (6). 0x23b: the input's copy, six fills
    // and per line a read (5), two products and two adds (4) and the write (1)
    {0x23a, 0.0, 29.0},
    {0x23b, 0.0, 27.0},
    // stereo modulated delay, per frame: nine sections (99), two rotor smoothers and phase
    // steps (8), three more phase wraps (9), two shapes (12), four AM gains (24), two voice read
    // times (16), two reads (10), four direct paths (16), two outputs (14), two faded writes
    // (8); the longest recursion is a section's (s1 -> y -> s1)
    {0x240, 6.0, 216.0},
    {0x241, 3.0, 14.0},  // look-ahead ducker: peak average, gain ramp, the tap
    // pitch shift at interval 0: the gain smoother and its product (3), the counter's step and
    // test (2), the speed and window every 21 frames (0.4), the two taps' phases with their
    // three wrap tests (9), two delays and the weight (5), the two delays' limits and reach
    // tests (5), the write (1), two reads (10) and the crossfade (4). The recursions: the gain
    // smoother (2) and the phase's add (1; its wrap tests are branches off the chain)
    {0x242, 2.0, 39.4},
    {0x243, 6.0, 58.0},  // side-chain compressor: four sections and the follower
    {0x244, 2.0, 12.0},  // comb
    // LFO bank at its defaults: LFO 0 is the sine, the seven others are silent and fill their
    // outputs with zeros (a store each). The sine's coupled pair is a multiply, an add, a
    // multiply and a subtraction on the c -> s -> c recursion (4), and its output a multiply and
    // an add
    {0x245, 4.0, 13.0},
    // oversampled oscillator: at the defaults every level is zero, so the block takes its silent
    // path. The rig's frequency input is audio, whose increments wrap the phases every few steps
    // (and fall below -1 where it is negative), so the phases step one by one. Per frame each of
    // the two phases climbs four times: a double add, its wrap compare and the select of the
    // wrapped phase (the subtraction beside the compare), a recursion of 3 per climb, 12 per
    // frame. Ops: those eight adds, eight compares and eight selects, the range tests (16), the
    // two counters' tests and increments (4), and the stored samples of the three buffers four
    // at a time (2); the half-band stages have settled into their cycle and are filled, not
    // stepped. (With levels set the generator and three half-band steps run: about 130
    // operations on a chain of 6.)
    {0x247, 12.0, 46.0},
    {0x40b, 2.0, 5.0},      // triple gain: one smoother, three products
    {0x10003, 3.0, 9.0},    // controlled one-pole
    {0x1000e, 2.0, 131.0},  // long sparse FIR, 64 taps
    {0x1000f, 2.0, 133.0},  // short sparse FIR, 64 taps
    {0x10013, 0.0, 11.0},   // crossfade mixer variant: as the crossfade mixer
    // peak limiter: the rig's peaks hold the level above the knee (about 0.65 to 0.71 against
    // 0.596) and far above its floor, whose clamp then never runs. Per frame the largest sample
    // (2), the level's multiply and add and its floor test (3), two delayed samples scaled by
    // the knee (2), the knee test, the cubic (six products, three sums) and the select (11) and
    // two outputs (2); the level's recursion: a multiply and an add
    {0x10015, 2.0, 20.0},
    // composite modulation at its defaults (band filter, clip and squaring off), per frame: the
    // sine LFO (6) and four silent ones (4), four weighted LFOs (20), the shaper (magnitude,
    // polynomial of 8, clip of 3: 12), depth and base smoothers, the read time and its limit (8),
    // the input filter (11), the read (5), four sections (44), the drive (1), the feedback's
    // limit, step and input product (9), the fade, its product and the write (4), two output
    // sections (22), the output smoother and two products (4). The longest recursion is a
    // section's
    {0x10019, 6.0, 150.0},
    {0x1001a, 3.0, 72 * 6 / 2.0 + 7},  // tuner
    {0x1001c, 0.0, kBuses},            // pass-through: a copy per bus
    {0x1001d, 6.0, 58.0},              // side-chain compressor variant
    {0x10020, 6.0, 24.0},              // envelope gain: detector and one section
    {0x10021, 1.0, 4.5},               // half-rate wet/dry mix
    {0x10022, 4.0, 22.0},              // linked compressor: three channels, as the keyed one
    {0x10023, 6.0, 3 * 5 * 11.0},      // three channels of five bands
    {0x10024, 7.0, 71.0},              // state variable filter, three channels (as 0x20f)
    {0x10025, 4.0, 17.0},              // expander variant: the follower (11), three channels (6)
    {0x10026, 15.0, 15.0},             // allpass feedback variant
};

// The counts of a type, or null for a type the table does not count.
inline const Counted* CountOf(std::uint32_t type) {
    for (const Counted& c : kCounted) {
        if (c.type == type) {
            return &c;
        }
    }
    return nullptr;
}

}  // namespace kz_bench
