#!/usr/bin/env python3
"""Writes kz_applet_pictures.cpp: the applet's "PNG" resources (the device
pictures, the clip lamp, the input indicator and the lock marks), drawn here
as plain shapes so that every picture is made from this file alone."""
import struct
import zlib
import zlib as _z

MODELS = ["brenlow", "CatrixQe", "CatrixQePro", "CatrixQeLive", "BassCatrixQe",
          "BassCatrixQePro", "BassCatrixQeLive", "W42_1", "W45_1", "CatrixZ5Pro",
          "VelloqRoan", "VelloqSorrel", "J72_1", "VelloqOchre", "VelloqAshen",
          "VelloqBirchen", "J75_1", "J84_1", "Roanmk2", "Sorrelmk2", "Wrenmk2",
          "W51_1", "W51_2", "W63_1"]


def png(width, height, pixel):
    rows = b""
    for y in range(height):
        rows += b"\0" + b"".join(struct.pack("BBBB", *pixel(x, y)) for x in range(width))
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", _z.compress(rows, 9)) + chunk(b"IEND", b""))


def model_picture(name):
    seed = zlib.crc32(name.encode()) & 0xFFFFFF
    colour = (64 + (seed & 0x7F), 64 + ((seed >> 8) & 0x7F), 64 + ((seed >> 16) & 0x7F), 255)
    def pixel(x, y):
        if x < 2 or y < 2 or x >= 118 or y >= 58:
            return (32, 32, 32, 255)
        return colour
    return png(120, 60, pixel)


def lamp(rows, lit_colour):
    # `rows` frames of 16 x 16 one above the other; frame 0 unlit.
    def pixel(x, y):
        frame = y // 16
        dx, dy = x - 7.5, (y % 16) - 7.5
        if dx * dx + dy * dy > 49:
            return (0, 0, 0, 0)
        if frame == 0:
            return (96, 96, 96, 255)
        return lit_colour(frame)
    return png(16, 16 * rows, pixel)


def lock(open_shackle):
    def pixel(x, y):
        if y >= 6 and 2 <= x < 14:
            return (200, 160, 0, 255)
        if y < 6 and (x in (4, 11) or (y == 1 and 4 <= x <= 11)):
            return (0, 0, 0, 0) if open_shackle and x == 11 else (80, 80, 80, 255)
        return (0, 0, 0, 0)
    return png(16, 14, pixel)


ROUTINGS = [("DriverRoutingRecProcess", True, False), ("DriverRoutingRecClean", False, False),
            ("DriverRoutingRecClnReamp", False, True), ("DriverRoutingReampPlay", True, True)]


def routing_picture(processed, reamp):
    # Three boxes (instrument, unit, computer) joined by a line to the
    # computer; the unit's box is filled when the computer gets its processed
    # tone, and a return line below shows the re-amped playback.
    def pixel(x, y):
        for left in (4, 64, 124):
            if left <= x < left + 32 and 8 <= y < 32:
                if left == 64 and processed and 10 <= y < 30 and 66 <= x < 94:
                    return (200, 60, 40, 255)
                if x in (left, left + 31) or y in (8, 31):
                    return (40, 40, 40, 255)
                return (0, 0, 0, 0)
        if 18 <= y < 21 and (36 <= x < 64 or 96 <= x < 124):
            return (40, 40, 40, 255)
        if reamp and ((34 <= y < 36 and 80 <= x < 140) or (x in (80, 139) and 31 <= y < 36)):
            return (40, 90, 200, 255)
        return (0, 0, 0, 0)
    return png(160, 40, pixel)


def main():
    pictures = [(name, model_picture(name)) for name in MODELS]
    pictures.append(("REDLED", lamp(2, lambda f: (255, 0, 0, 255))))
    pictures.append(("MULTILED", lamp(16, lambda f: (255 - 12 * f, 12 * f, 0, 255))))
    pictures.append(("LOCK", lock(False)))
    pictures.append(("LOCK2", lock(True)))
    pictures += [(name, routing_picture(p, r)) for name, p, r in ROUTINGS]
    out = ["// The applet's \"PNG\" resources, written by make_pictures.py (do not edit).",
           '#include "controlpanel/resources/kz_applet_resources.h"', "", "namespace {", ""]
    for i, (name, data) in enumerate(pictures):
        out.append("const unsigned char kPicture%d[] = {" % i)
        for j in range(0, len(data), 16):
            out.append("    " + ", ".join("0x%02x" % b for b in data[j:j + 16]) + ",")
        out.append("};")
    out += ["", "const KzBinaryResource kPictures[] = {"]
    for i, (name, data) in enumerate(pictures):
        out.append('    {u"%s", kPicture%d, sizeof kPicture%d},' % (name, i, i))
    out += ["};", "", "}  // namespace", "",
            "std::span<const KzBinaryResource> KzAppletPictures() {",
            "    return kPictures;", "}", ""]
    with open("kz_applet_pictures.cpp", "w") as f:
        f.write("\n".join(out))


main()
