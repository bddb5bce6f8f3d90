// KzIsoPacketCodec: moves the audio of one completed transfer set between its URB buffers and its
// channel buffers. Packet offsets and lengths come from the bus; each is checked against the
// set's buffer before a byte is read.
//
// Samples on the wire are little-endian: 16- and 24-bit integers, or with the 32-bit stream
// either floats (engineSampleKind 3) or 32-bit integers. In the channel buffers every sample is a
// float (integers scaled as the input converters and PCM writers do).
#pragma once

#include <cstdint>

#include "kernel/driver/stream/output_carry.h"
#include "kernel/driver/stream/transfer_set.h"

class KzSampleRateConverter;

namespace KzIsoPacketCodec {

// Stream mode 0: concatenates the received bytes of every IN packet into the set's input bytes;
// frames = bytes / IN frame size. Answers the frames.
std::uint32_t UnpackBytes(KzTransferSet* set);

// Stream mode 1: every whole frame of every IN packet, one sample per channel decoded into its
// device input channel buffer. Stream mode 2: the same into the engine channel buffers, as the
// sample's raw bytes (sample after sample); the stream's input converter turns them into floats
// (KzDirectChannelSteps). Answers the frames.
std::uint32_t UnpackChannels(KzTransferSet* set);
std::uint32_t UnpackChannelsToEngine(KzTransferSet* set);

// Zero-fills the set's frames of the device output channel buffers (24 .. 24 + outChannels).
void ClearOutputs(KzTransferSet* set);

// Interleaves the device output channel buffers into the set's packed output bytes (the builder
// moves them into the OUT buffer). Answers the bytes.
std::uint32_t PackChannels(KzTransferSet* set);

// Stream mode 1 with rate conversion: each engine channel (at most 8) through its converter back
// to the device rate, in place. The set's device frames are filled from the channel's carry and
// then the conversion; what the conversion gave beyond them stays in the carry (at most
// KZ_OUTPUT_CARRY_SAMPLES, the rest is dropped); a set the two cannot fill ends in silence.
// Converters may be null (that channel is left as it is).
void ConvertOutputs(KzTransferSet* set, KzSampleRateConverter* const* converters,
                    std::uint32_t count, KzOutputCarry* carry);

// One sample of the device format to float and back (exposed for tests).
float DecodeSample(const std::uint8_t* p, std::uint32_t bits, bool isFloat);
void EncodeSample(float value, std::uint8_t* p, std::uint32_t bits, bool isFloat);

}  // namespace KzIsoPacketCodec
