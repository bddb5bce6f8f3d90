#!/usr/bin/env python3
"""Writes the seed corpus of persisted_settings_fuzz: the stored settings of a desktop interface
set to meaningful floats and codes, to any 32-bit value, retyped, removed, and joined by names the
control never writes.

FuzzedDataProvider takes integers from the end of the input (one byte for each value here but a
whole DWORD's four) and byte strings from the front, so a seed is the payloads in order followed
by the integer bytes in reverse order of use."""
import os
import struct

SET_PICK, SET_ANY, RETYPE, REMOVE, NEW_NAME = 0, 1, 2, 3, 4
REG_TYPES = 4  # REG_BINARY, REG_SZ, REG_NONE, REG_MULTI_SZ


def seed(changes):
    front = b""
    back = [0]  # the model byte
    for change in changes:
        op, name = change[0], change[1]
        back += [op, name]
        if op == SET_PICK:
            back.append(change[2])
        elif op in (SET_ANY, NEW_NAME):
            # A four-byte integer is read from the end, its last byte first (most significant).
            back += list(struct.pack(">I", change[2]))
        elif op == RETYPE:
            payload = change[3]
            back += [change[2], len(payload)]
            front += payload
    return front + bytes(reversed(back))


SEEDS = {
    "defaults": [],
    "meaningful_values": [(SET_PICK, n * 7 % 200, pick) for n, pick in enumerate(range(18))],
    "any_values": [(SET_ANY, n * 11 % 200, v) for n, v in enumerate(
        [0xFFFFFFFF, 0x7FC00000, 9, 0x100, 0x80000000, 0x4E6E6B28, 0xC2C80000, 12])],
    "retyped_and_removed": [(RETYPE, 1, 0, b"\x01\x02"), (RETYPE, 30, 1, b"a\0b\0\0\0"),
                            (REMOVE, 2, 0), (REMOVE, 60, 0), (RETYPE, 90, 3, b"\0" * 8),
                            (RETYPE, 5, 2, b"")],
    "new_names": [(NEW_NAME, 0, 3), (NEW_NAME, 17, 0x3F800000), (NEW_NAME, 120, 9)],
}

if __name__ == "__main__":
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "persisted_settings")
    os.makedirs(folder, exist_ok=True)
    for name, changes in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(seed(changes))
