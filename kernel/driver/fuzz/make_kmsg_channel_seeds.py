#!/usr/bin/env python3
"""Writes the seed corpus of kmsg_channel_fuzz: channels of each set opened with the caller's
events, started, sent on, read and stopped, from 64- and 32-bit callers.

FuzzedDataProvider takes integers from the end of the input (one byte for each value here) and
byte strings from the front, so a seed is the payloads in order followed by the integer bytes in
reverse order of use."""
import os
import struct

OPEN, CLOSE, QUERY, START, STOP, ADD_EVENT, READ, SEND = 0, 1, 2, 3, 4, 5, 6, 7
EXACT_REPLY, EVENTS, SIZE, RUN = 4, 2, 8, 16


def seed(model, requests):
    front = b""
    back = [model]
    for flags, set_index, prop, size, payload in requests:
        back += [flags, set_index, prop, size]
        front += payload.ljust(max(size - 24, 0), b"\0")[: max(size - 24, 0)]
    return front + bytes(reversed(back))


def session(set_index, caller32):
    who = 1 if caller32 else 0
    open_size = 40 if caller32 else 52
    data = struct.pack("<I", 4) + b"\x90\x3c\x7f\x00"
    return [
        (who | EXACT_REPLY | EVENTS | SIZE | (3 << 5), set_index, OPEN, open_size, b""),
        (who | EXACT_REPLY, set_index, QUERY, 24, b""),
        (who | EXACT_REPLY | RUN, set_index, START, 24, b""),
        (who | EXACT_REPLY | RUN, set_index, SEND, 24 + len(data), data),
        (who | EXACT_REPLY, set_index, READ, 24, b""),
        (who | EXACT_REPLY | EVENTS, set_index, ADD_EVENT, 32, b""),
        (who | EXACT_REPLY, set_index, STOP, 24, b""),
    ]


here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "kmsg_channel")
os.makedirs(here, exist_ok=True)
names = ["meters", "plain", "midi", "midi2", "orsel_midi"]
for set_index, name in enumerate(names):
    for caller32 in (False, True):
        model = set_index % 5
        with open(os.path.join(here, f"{name}_{32 if caller32 else 64}"), "wb") as out:
            out.write(seed(model, session(set_index, caller32)))
