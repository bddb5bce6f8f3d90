#!/usr/bin/env python3
"""Writes the seed corpora of command_reply_fuzz and quarrow_reply_fuzz (below). Those of
command_reply_fuzz: runs of operations with the replies a driver sends them (as the target's input format says), well-formed and a few that lie about lengths."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "command_reply")


def reply(data=b"", length=None, ok=True, kind=0, returned=0):
    """One reply record: success, its length field, the count kind and the data bytes."""
    if length is None:
        length = len(data)
    out = bytes([1 if ok else 0]) + struct.pack("<I", length) + bytes([kind])
    if kind >= 2:
        out += struct.pack("<I", returned)
    return out + struct.pack("<H", len(data)) + data


def value_reply(value):
    return reply(struct.pack("<II", 0x8B03, value), 8)


SEEDS = {
    # Wide engine messages; a memory read of 4 at 0x80D0 answered as the driver does.
    "memory_read": bytes([1, 0, 4]) + struct.pack("<H", 0xD080)
    + reply(bytes([0xA1, 0x81, 0x80, 0xD0, 4, 0, 0, 0, 0x78, 0x56, 0x34, 0x12]) + bytes(20), 32),
    # The same read whose reply claims 8 bytes where 4 were asked for.
    "memory_read_overlong": bytes([0, 0, 4]) + struct.pack("<H", 0xD080)
    + reply(bytes([0xA1, 0x81, 0x80, 0xD0, 8]) + bytes(27), 32),
    # Format, then the default format, then packets per transfer.
    "formats": bytes([0, 2]) + value_reply(48000) + value_reply(24)
    + bytes([3]) + value_reply(44100) + value_reply(16) + bytes([4]) + value_reply(2),
    # Stream timing and the load from it, then the levels with an empty reply.
    "timing": bytes([0, 7]) + reply(struct.pack("<IIII", 0xA803, 3, 1, 10), 16)
    + bytes([28]) + reply(struct.pack("<IIII", 0xA803, 3, 1, 10), 16) + bytes([10]) + reply(b"", 0),
    # A reply length beyond what came back, and one larger than the request.
    "lying_lengths": bytes([1, 8]) + reply(struct.pack("<II", 0, 7), 600, kind=1)
    + bytes([9]) + reply(struct.pack("<II", 0, 7), 20, kind=2, returned=530),
    # Statistics and the build text, filled to the brim.
    "texts": bytes([0, 19]) + reply(bytes(range(256)) + bytes(44), 300)
    + bytes([18]) + reply(b"x" * 64, 64),
    # An event-map entry and an engine write, the capture of a small block.
    "entries_engine": bytes([1, 22, 1]) + struct.pack("<I", 7)
    + reply(bytes([0x0C, 0x20]) + bytes(6) + bytes([1, 0, 0, 0, 3]) + bytes(259), 272)
    + bytes([23]) + struct.pack("<II", 0x10020000, 0) + reply(struct.pack("<I", 0), 4)
    + bytes([25]) + struct.pack("<H", 1024) + reply(bytes(1024), 1024),
    # The proxy's version answer and the firmware's three bytes.
    "versions": bytes([0, 20, 1, 29]) + struct.pack("<I", 0x04010168)
    + b"Sep  7 2010 at 15:44:08\n\x00" + bytes([29]) + reply(bytes([0x17, 0x02, 0x5A]), 3),
}


QUARROW_OUT = os.path.join(HERE, "corpus", "quarrow_reply")


def quarrow(asked, room, returned, rest):
    """One quarrow_reply_fuzz input: length asked, destination room, count returned, reply."""
    return bytes([asked, room]) + struct.pack("<I", returned) + rest


QUARROW_SEEDS = {
    # A Quarrow memory read of 8 answered whole, and the same reply short by one byte.
    "zd_read8": quarrow(8, 8, 16, bytes([0x18, 0xFF, 8]) + b"QW2412A0" + bytes(5)),
    "zd_read8_short": quarrow(8, 8, 10, bytes([0x18, 0xFF, 8]) + b"QW2412A0" + bytes(5)),
    # A CatrixQe read of 4 at 0x80D0, and one whose length byte says 8 into room for 2.
    "qe_read4": quarrow(4, 4, 32, bytes([0xA1, 0x81, 0x80, 0xD0, 4, 0, 0, 0, 0x78, 0x56, 0x34,
                                         0x12]) + bytes(20)),
    "qe_overlong": quarrow(2, 2, 32, bytes([0xA1, 0x81, 0x81, 0x00, 8, 0, 0, 0])
                           + bytes(range(1, 9)) + bytes(16)),
    # MIDI: notes with running status, a long system-exclusive message, a count past the buffer.
    "midi_notes": quarrow(0, 0, 7, bytes([0x90, 0x3C, 0x40, 0x3E, 0x40, 0x80, 0x3C, 0x00])),
    "midi_sysex": quarrow(0, 0x80, 302, bytes([0xF0]) + bytes(i & 0x7F for i in range(300))
                          + bytes([0xF7])),
    "midi_count_past": quarrow(0, 0, 0xFFFFFFFF, bytes([0xB0, 0x07, 0x64]) * 4),
}


def main():
    for folder, seeds in ((OUT, SEEDS), (QUARROW_OUT, QUARROW_SEEDS)):
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
