#!/usr/bin/env python3
"""Writes the seed corpus of session_request_fuzz (kernel/driver/fuzz/corpus/session_request/).

An input is one byte (bit 0: a 32-bit program; bit 1: a message-list transfer) and the payload
that follows the request's length word. The fuzz rig's programs hold session 1 (64-bit) and
session 2 (32-bit), attached with 256 frames. Run it after changing the request layouts:
    kernel/driver/fuzz/make_session_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "session_request")

FORMAT_IN = struct.pack("<f6I", 48000.0, 2, 24, 8, 1, 1, 0)
FORMAT_OUT = struct.pack("<f6I", 48000.0, 2, 32, 8, 1, 3, 0)


def request(is32, op, session=0, sub=0, meter=0, union=b"", output=b"", option=0, frames=0):
    head = struct.pack("<5I", op, meter, 0, sub, session)
    if not is32:
        head += b"\0" * 4
    body = union.ljust(28, b"\0") + output.ljust(28, b"\0") + struct.pack("<2I", option, frames)
    return bytes([1 if is32 else 0]) + head + body


def transfer(is32, session, messages, count=None):
    count = len(messages) if count is None else count
    if is32:
        payload = struct.pack("<I", session) + struct.pack("<2I", 1 << 16, count)
        payload += b"".join(struct.pack("<2I", w, v) for w, v in messages)
    else:
        payload = struct.pack("<Q", session) + struct.pack("<4I", 1 << 16, 0, count, 0)
        payload += b"".join(struct.pack("<4I", w, 0, v, 0) for w, v in messages)
    return bytes([(1 if is32 else 0) | 2]) + payload


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {}
    for is32, session, name in ((False, 1, "64"), (True, 2, "32")):
        message = struct.pack("<2I", 2 << 16, 0) if is32 else struct.pack("<4I", 2 << 16, 0, 0, 0)
        seeds["create" + name] = request(is32, 0)
        seeds["attach" + name] = request(is32, 3, session, 0, union=FORMAT_IN, output=FORMAT_OUT,
                                         option=1, frames=128)
        seeds["process" + name] = request(is32, 3, session, 5, union=struct.pack("<I", 256))
        seeds["message" + name] = request(is32, 3, session, 2, union=message)
        seeds["meter" + name] = request(is32, 3, session, 8, meter=3)
        seeds["detach" + name] = request(is32, 3, session, 1)
        seeds["destroy_all" + name] = request(is32, 0x10000001)
        seeds["list" + name] = transfer(is32, session, [(0x00020000, 0), (0x00000000, 0)])
        seeds["list_overlong" + name] = transfer(is32, session, [(0, 0)], count=100)
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
