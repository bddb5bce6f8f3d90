#!/usr/bin/env python3
"""Writes the seed corpus of device_in_pipe_fuzz (corpus/device_in_pipe): one input per model of
the target, with what that model's IN pipes carry: controller event reports, and on the bulk IN
pipe the device_message corpus's inputs (replies and MIDI, framed)."""
import pathlib

here = pathlib.Path(__file__).parent
out = here / "corpus" / "device_in_pipe"
out.mkdir(parents=True, exist_ok=True)


def chunk(pipe, run, data):
    return bytes([pipe, run, len(data)]) + bytes(data)


def write(name, model, *chunks):
    (out / name).write_bytes(bytes([model]) + b"".join(chunks))


# Interrupt pipe: 8-byte reports of four 2-byte events (control number, value).
write("events_knobs_and_switch", 0,
      chunk(0, 2, [0x01, 0x40, 0x02, 0x7F, 0x10, 0x01, 0x10, 0x00]),
      chunk(0, 2, [0x20, 0x01, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00]),
      chunk(0, 1, [0x03, 0x05]))
write("events_eight_input_keys", 1,
      chunk(0, 2, [0x30, 0x01, 0x31, 0x01, 0x30, 0x00, 0x31, 0x00]),
      chunk(0, 2, [0x01, 0x10, 0x01, 0x70, 0x02, 0x00, 0x02, 0x7F]))
# Bulk IN pipe: framed device messages, whole and split over transfers.
messages = sorted((here / "corpus" / "device_message").iterdir())
for model, name in ((2, "z5"), (3, "z5_live"), (4, "tawny")):
    write(f"device_messages_{name}", model,
          *(chunk(0, 2, m.read_bytes()[:128]) for m in messages))
