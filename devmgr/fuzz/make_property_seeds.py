#!/usr/bin/env python3
"""Writes the seed corpus of device_property_fuzz: devices installed with the properties the
system writes (texts and id lists), long ones past the first read, raw bytes without a
terminator, missing ones, and class keys with a driver file and a version text or neither.

FuzzedDataProvider takes integers from the end of the input (one byte for each value here, two
for a long property's length) and byte strings from the front, so a seed is the byte strings in
order followed by the integer bytes in reverse order of use."""
import os

SZ, MULTI_SZ, BINARY, DWORD = 0, 1, 2, 3
TEXT, LONG, RAW = 0, 1, 2
ALL = 0x0F
DRIVER_FILE, VERSION = 0x40, 0x80


def seed(flags, devices):
    front = b""
    back = [flags, len(devices) - 1]
    for present, properties, driver, version in devices:
        back.append(present)
        for kind, how, extra in properties:
            back += [kind, how]
            if how == LONG:
                length, fill = extra
                back += [(length - 1000) >> 8, (length - 1000) & 0xFF, fill]
            elif how == RAW:
                back.append(len(extra))
                front += extra
        if present & 0x04:
            if present & DRIVER_FILE:
                back.append(len(driver))
                front += driver
            if present & VERSION:
                back += [1, len(version)]
                front += version
    return front + bytes(reversed(back))


TEXTS = [(SZ, TEXT, None)] * 4
SEEDS = {
    "installed": seed(0, [(ALL | DRIVER_FILE | VERSION, [(MULTI_SZ, TEXT, None)] + TEXTS[1:],
                           b"kzusb.sys\0", b"2.10.3.1\0")]),
    "two_devices_version_text_only": seed(6, [
        (ALL | VERSION, TEXTS, b"", b"7.99.255.26"),
        (ALL | DRIVER_FILE, TEXTS, b"missing.sys\0", b"")]),
    "long_and_raw": seed(1, [(ALL | VERSION, [(SZ, LONG, (1500, 0x41)), (BINARY, RAW, b"\xff" * 9),
                                              (SZ, RAW, b"{x}\\0000"), (DWORD, RAW, b"\1\2\3\4")],
                              b"", b"\xff\xfe1.2")]),
    "missing_and_disabled": seed(2, [(0x3A, [(SZ, TEXT, None), (SZ, TEXT, None)], b"", b"")]),
}

if __name__ == "__main__":
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "device_property")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
