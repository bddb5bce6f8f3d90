#!/usr/bin/env python3
"""Writes the seed corpus of device_in_pipe_fuzz (corpus/device_in_pipe): one input per model of
the target, with what that model's IN pipes carry: controller event reports, MIDI, and framed
device messages (the device_message corpus's own replies)."""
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
# MIDI IN pipes: a note, running status, a short system exclusive and real time inside it.
write("midi_in_two_ports", 1,
      chunk(0, 2, [0x90, 0x40, 0x7F, 0x40, 0x00]),
      chunk(1, 2, [0xF0, 0x7E, 0x7F, 0xF8, 0x06, 0x01, 0xF7]),
      chunk(0, 1, [0xB0, 0x07, 0x64]))
write("midi_in_one_port", 2,
      chunk(0, 2, [0xC0, 0x05, 0x90, 0x3C, 0x64]),
      chunk(0, 2, [0xF0, 0x00, 0x01]), chunk(0, 2, [0x02, 0xF7]))
# Bulk IN pipe: framed device messages, whole and split over transfers.
messages = sorted((here / "corpus" / "device_message").iterdir())
for model, name in ((3, "z5"), (4, "tawny")):
    write(f"device_messages_{name}", model,
          *(chunk(0, 2, m.read_bytes()[:128]) for m in messages))
