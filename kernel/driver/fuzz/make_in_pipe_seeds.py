#!/usr/bin/env python3
"""Writes the seed corpus of device_in_pipe_fuzz (corpus/device_in_pipe): one input per model of
the target, with what that model's IN pipes carry: controller event reports, and on the bulk IN
pipe the device_message corpus's inputs (replies and MIDI, framed)."""
import pathlib

here = pathlib.Path(__file__).parent
out = here / "corpus" / "device_in_pipe"
out.mkdir(parents=True, exist_ok=True)


def chunk(pipe, run, data):
    return pipe, run, bytes(data)


def write(name, model, *chunks):
    numbers = [model]
    for pipe, run, data in chunks:
        numbers += [pipe, run, len(data)]
    front = b"".join(data for _, _, data in chunks)
    (out / name).write_bytes(front + bytes(reversed(numbers)))


# Interrupt pipe: 8-byte reports of four 2-byte events (control number, value).
write("events_knobs_and_switch", 0,
      chunk(0, 2, [0x01, 0x40, 0x02, 0x7F, 0x10, 0x01, 0x10, 0x00]),
      chunk(0, 2, [0x20, 0x01, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00]),
      chunk(0, 1, [0x03, 0x05]))
write("events_eight_input_keys", 1,
      chunk(0, 2, [0x30, 0x01, 0x31, 0x01, 0x30, 0x00, 0x31, 0x00]),
      chunk(0, 2, [0x01, 0x10, 0x01, 0x70, 0x02, 0x00, 0x02, 0x7F]))
# The keyboard's octave up (0xC1) and down (0xC3), 64 moves at once: the reader sends a vendor
# request for each, one a frame, for longer than the fixture's settle time after the input.
write("events_octave_burst", 0, chunk(0, 0, [0xC1, 0x00, 0xC3, 0x00] * 32))
# A fuzzing run's input of 68 such moves among other events, from the octave's top: the first two
# chunks take the octave there from wherever the inputs before left it (the run's input found it
# there), so the input alone sends its requests for as long as it did in that run.
fuzzed_moves = [
    (13, 3, "0400"),
    (1, 0, ""),
    (0, 0, "02"),
    (0, 0, ""),
    (0, 2, "0d0b08000101b8c3c3c3c3c3c3c3c37fc1c1c1c1ef3e0000c3c3c3c3c3c3c3c3c3c339ffa6fd0017b7d12e"
           "21ffc1c1c1c1c1c1c1c1c1c1c101000000001c22077fc1c1c1c1c3c3c3c3c3c3c3c3c3c3c303c1c1c3c3"
           "c1c1c3c3c3c3c3c3c3c3c300e8e8e8e8e8d12e29ffc1c1c1c1"),
    (193, 3, "b7d12e21ffc1c1c1c1c1c1c1c1c1c1c10100c30000001c22077fc1c17e7fc1c1c1c1c3c3c1c1c3c3c3c3"
             "c3c3c3c3c3c3c30300e8e8e8e8e8d12e29ffc1c1c1c1"),
    (193, 2, "c1c1c1c1c1c1c1c1c1c3c3c3c3c3c3c3c3c3c3c1c1c1c1c5c1c1c1c1c1c1c1c1c1c152c12b7e7fc1c1c1c1"
             "d12ec3c3c3c3c3c3c3c3c3c3c3c3000000ffffffff0000000081020b02c3c3000000ffffffff00000000"
             "81020b0200000100020bc1c1c1c1c1d1c1c1c1c1c152b8"),
]
write("events_octave_burst_from_top", 0,
      chunk(0, 4, [0xC1, 0x00] * 6), chunk(0, 4, []),
      *(chunk(pipe, run, bytes.fromhex(data)) for pipe, run, data in fuzzed_moves))
# Bulk IN pipe: framed device messages, whole and split over transfers.
messages = sorted((here / "corpus" / "device_message").iterdir())
for model, name in ((2, "z5"), (3, "z5_live"), (4, "tawny")):
    write(f"device_messages_{name}", model,
          *(chunk(0, 2, m.read_bytes()[:128]) for m in messages))
