#!/usr/bin/env python3
"""Writes the seed corpora of the driver's fuzz targets (kernel/driver/fuzz/corpus/<target>/).

The targets read their input with libFuzzer's FuzzedDataProvider: numbers come from the end of
the input (the first byte read is the most significant), byte strings from its front. `Input`
below builds an input from the values a target is to read, in the target's own order, so each
seed states the requests it stands for. Run it after changing how a target reads its input:
    kernel/driver/fuzz/make_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Product ids are picked by index from KzFuzzModels().
CATRIXQE, VELLOQ_ROAN, VELLOQ_TAWNY, CATRIX_Z5, W51 = range(5)


class Input:
    def __init__(self):
        self.front = bytearray()
        self.back = []  # bytes in the order the provider reads them from the end

    def in_range(self, value, low, high):
        span = high - low
        raw = value - low
        assert 0 <= raw <= span, (value, low, high)
        count = 0
        while count < 8 and (span >> (8 * count)) > 0:
            count += 1
        for i in reversed(range(count)):
            self.back.append((raw >> (8 * i)) & 0xFF)
        return self

    def u8(self, value):
        return self.in_range(value, 0, 0xFF)

    def u16(self, value):
        return self.in_range(value, 0, 0xFFFF)

    def u32(self, value):
        return self.in_range(value, 0, 0xFFFFFFFF)

    def i32(self, value):
        return self.in_range(value, -(1 << 31), (1 << 31) - 1)

    def flag(self, on):
        return self.u8(1 if on else 0)

    def pick(self, index, count):
        return self.in_range(index, 0, count - 1)

    def data(self, raw):
        self.front += raw
        return self

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def write(target, name, seed):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name + ".bin"), "wb") as f:
        f.write(seed.bytes())


# --- tunnel_fuzz --------------------------------------------------------------------------------

REQUEST_BYTES, REPLY_BYTES, CAPTURE_BYTES = 544, 524, 0x40F00


def tunnel_request(seed, payload, command=True, caller32=False, extra_reply=None):
    flags = (1 if caller32 else 0) | (16 if extra_reply is not None else 0)
    seed.u8(flags).u8(0 if command else 150)
    if extra_reply is not None:
        seed.in_range(extra_reply, 0, CAPTURE_BYTES + 64)
    seed.in_range(len(payload), 0, 600)
    seed.in_range(len(payload), 0, 2560).data(payload)


def legacy(command, sub=0, value=0, size=8):
    return (bytes([command, sub, 0, 0]) + struct.pack("<I", value)).ljust(size, b"\0")


def engine_message(word, value):
    return struct.pack("<IIII", word, 0, value, 0)


def tunnel_seeds():
    s = Input().u8(CATRIXQE)
    tunnel_request(s, legacy(1))
    tunnel_request(s, legacy(5), extra_reply=0)
    tunnel_request(s, legacy(3, 0x8A))
    write("tunnel", "nop_statistics_ppu", s)

    s = Input().u8(VELLOQ_ROAN)
    tunnel_request(s, legacy(3, 0x3A, 1))  # capture boost on
    tunnel_request(s, legacy(3, 0x2E, 0x7FFFFFFF))  # the largest capture gain
    tunnel_request(s, legacy(3, 0x15, 0x80000000))  # the smallest output gain
    write("tunnel", "gains_and_boost", s)

    s = Input().u8(VELLOQ_TAWNY)
    tunnel_request(s, legacy(8))
    tunnel_request(s, engine_message(0x000A0000, 11), command=False)  # select variant 11
    tunnel_request(s, engine_message(0x20010000, 0x3F800000), command=False)  # slot 1 param
    tunnel_request(s, struct.pack("<II", 0x00010000, 0x7FC00000), command=False, caller32=True)
    tunnel_request(s, legacy(9))
    write("tunnel", "stream_and_engine_messages", s)

    lst = struct.pack("<IIII", 0x00010000, 0, 2, 0) + engine_message(0x00050000, 4) + \
        engine_message(0x00110000, 0)
    s = Input().u8(CATRIX_Z5)
    tunnel_request(s, lst, command=False)
    packed = struct.pack("<II", 0x00010000, 1) + struct.pack("<II", 0x000A0000, 4)
    tunnel_request(s, packed, command=False, caller32=True)
    write("tunnel", "message_lists", s)

    s = Input().u8(W51)
    tunnel_request(s, legacy(8))
    tunnel_request(s, legacy(10, 0xA7), extra_reply=CAPTURE_BYTES)
    tunnel_request(s, legacy(9))
    write("tunnel", "engine_capture", s)


# --- filter_property_fuzz -----------------------------------------------------------------------

AUDIO, PIN, DRVIO = 0, 1, 2
AUDIO_IDS = {"latency": 0, "volume": 1, "mute": 2, "agc": 3, "cpu": 4}


def node_property(seed, set_index, id_pick, node, channel, value, set_=False, caller32=False,
                  property_size=40, value_size=4):
    seed.u8((1 if caller32 else 0) | (2 if set_ else 0))
    seed.u8(set_index).u8(id_pick)
    seed.in_range(node, 0, 21).in_range(channel, -2, 3)
    seed.in_range(property_size, 24, 64).in_range(value_size, 0, 40)
    seed.data(struct.pack("<i", value).ljust(value_size, b"\0")[:value_size])


def filter_property_seeds():
    s = Input().u8(CATRIXQE)
    node_property(s, AUDIO, AUDIO_IDS["volume"], 0, -1, -0x100000, set_=True)
    node_property(s, AUDIO, AUDIO_IDS["volume"], 5, 0, 0x7FFFFFFF, set_=True)
    node_property(s, AUDIO, AUDIO_IDS["agc"], 6, -1, 1, set_=True)
    node_property(s, AUDIO, AUDIO_IDS["volume"], 0, 1, 0)
    write("filter_property", "volume_agc", s)

    s = Input().u8(VELLOQ_ROAN)
    node_property(s, AUDIO, AUDIO_IDS["mute"], 1, 0, 1, set_=True)
    node_property(s, AUDIO, AUDIO_IDS["latency"], 0, 0, 0, value_size=16)
    node_property(s, PIN, 8, 7, 0, 0, property_size=32, value_size=8)
    node_property(s, PIN, 9, 5, 0, 0, property_size=32)
    s.u8(0xF0)  # power down and up
    write("filter_property", "mute_latency_pins_power", s)


# --- data_intersection_fuzz ---------------------------------------------------------------------

def audio_range(min_bits, max_bits, min_rate, max_rate):
    return struct.pack("<IIIII", 2, min_bits, max_bits, min_rate, max_rate)


def intersection(seed, stream, range_size, format_size, tail, specifier=0):
    seed.in_range(stream, 0, 9).in_range(range_size, 0, 160).in_range(format_size, 0, 140)
    seed.flag(True).flag(True).flag(True).flag(True).in_range(specifier, 0, 3)
    seed.data(tail.ljust(range_size - 64, b"\0"))


def data_intersection_seeds():
    s = Input().u8(CATRIXQE).u8(0)
    intersection(s, 5, 88, 104, audio_range(16, 24, 44100, 48000))
    intersection(s, 7, 88, 0, audio_range(16, 24, 44100, 96000))
    intersection(s, 7, 88, 104, audio_range(32, 32, 8000, 192000))
    write("data_intersection", "ranges", s)

    s = Input().u8(VELLOQ_TAWNY).u8(1).u8(3)  # the capture pin streams at 48000 Hz, 24 bits
    intersection(s, 5, 88, 104, audio_range(16, 32, 44100, 96000))
    write("data_intersection", "while_streaming", s)


# --- pin_open_fuzz ------------------------------------------------------------------------------

RATES = [44100, 48000, 88200, 96000, 39062, 22050, 0, 0xFFFFFFFF]
BITS = [8, 16, 24, 32, 0]


def open_format(seed, stream, size, tag, channels, rate_index, bits_index, cb_size=0, valid=0):
    seed.in_range(stream, 0, 8).in_range(size, 64, 120)
    seed.flag(True)  # a PCM head
    seed.flag(True)  # FormatSize = size
    seed.flag(True)  # subformat PCM
    if tag == 1:
        seed.flag(True)
    else:
        seed.flag(False).flag(True)  # extensible
    seed.in_range(channels, 0, 3)
    seed.flag(True).pick(rate_index, len(RATES))
    seed.flag(True).pick(bits_index, len(BITS))
    seed.flag(True)  # matching block align
    seed.u16(cb_size).u16(valid).u32(3)


def pin_open_seeds():
    s = Input().u8(CATRIXQE).u8(0)
    open_format(s, 5, 82, 1, 2, 0, 1)
    open_format(s, 7, 104, 0xFFFE, 2, 1, 2, cb_size=22, valid=24)
    open_format(s, 7, 104, 0xFFFE, 2, 3, 2, cb_size=22, valid=20)
    write("pin_open", "pcm_and_extensible", s)

    s = Input().u8(VELLOQ_ROAN).u8(1 | (1 << 1))  # capture runs at 48000 Hz first
    open_format(s, 5, 82, 1, 2, 0, 1)
    open_format(s, 5, 82, 1, 1, 0, 1)
    write("pin_open", "second_pin_other_rate", s)


# --- stream_control_fuzz ------------------------------------------------------------------------

CAPTURE_PIN, RENDER_PIN, BRIDGE_IN_PIN, BRIDGE_OUT_PIN = range(4)


def stream_control_seeds():
    s = Input().u8(CATRIXQE).pick(RENDER_PIN, 4).u8(0)
    for state in (1, 2, 3):
        s.in_range(0, 0, 8).flag(True).in_range(state, 0, 3)
    s.in_range(7, 0, 8).in_range(20, 1, 50)
    s.in_range(3, 0, 8).u8(0).pick(0, 6).in_range(5, 0, 12).flag(False)  # audio position
    s.in_range(24, 24, 48).in_range(16, 0, 32).data(bytes(16))
    s.in_range(4, 0, 8).pick(0, 3)
    s.in_range(2, 0, 8)
    s.in_range(0, 0, 8).flag(True).in_range(2, 0, 3)
    s.in_range(8, 0, 8)
    write("stream_control", "render_states_position_clock", s)

    s = Input().u8(VELLOQ_TAWNY).pick(CAPTURE_PIN, 4).u8(4 | 3)
    s.in_range(5, 0, 8).pick(0, 5).pick(1, 4).in_range(2, 0, 3).in_range(82, 64, 82).flag(True)
    s.in_range(6, 0, 8).pick(1, 10).flag(True)
    s.in_range(0, 0, 8).flag(False).i32(7)
    s.in_range(0, 0, 8).flag(True).in_range(3, 0, 3)
    write("stream_control", "capture_formats_clock_odd_state", s)


# --- stream_data_fuzz ---------------------------------------------------------------------------

def data_request(seed, headers):
    seed.in_range(1, 0, 7).u8(0)  # the pin's own direction
    seed.in_range(len(headers), 1, 3).u8(0x55)
    for extent, used in headers:
        seed.flag(False).in_range(extent, 0, 3 * 8664)
        if used == extent:
            seed.flag(True)
        else:
            seed.flag(False).flag(False).u32(used)
        seed.flag(False)


def stream_data_seeds():
    s = Input().u8(CATRIXQE).u8(1)  # render, 44100 Hz, 16 bits
    for state in (1, 2, 3):
        s.in_range(0, 0, 7).in_range(state, 0, 3)
    data_request(s, [(1764, 1764), (1764, 1764)])
    data_request(s, [(400, 0xFFFFFFF0)])
    s.in_range(4, 0, 7).in_range(60, 1, 200)
    s.in_range(5, 0, 7).in_range(0, 0, 1)
    s.in_range(6, 0, 7)
    write("stream_data", "render_writes", s)

    s = Input().u8(VELLOQ_TAWNY).u8(2 | 4)  # capture, 48000 Hz, 24 bits
    for state in (1, 2, 3):
        s.in_range(0, 0, 7).in_range(state, 0, 3)
    data_request(s, [(2880, 2880)])
    data_request(s, [(7, 7), (0, 0)])
    s.in_range(4, 0, 7).in_range(100, 1, 200)
    s.in_range(7, 0, 7)
    write("stream_data", "capture_reads", s)


# --- usb_descriptor_fuzz ------------------------------------------------------------------------

def usb_descriptor_seeds():
    for model, name in ((CATRIXQE, "catrixqe"), (VELLOQ_TAWNY, "tawny"), (CATRIX_Z5, "z5")):
        s = Input().u8(model).u8(8)  # start and stream
        write("usb_descriptor", name + "_as_is", s)
    s = Input().u8(VELLOQ_ROAN).u8(8)
    s.flag(True).in_range(10, 0, 17).u8(0x13).flag(False)  # another model's product id
    s.flag(False).in_range(4, 0, 200).u8(5).flag(False)  # five interfaces claimed
    write("usb_descriptor", "edited_fields", s)
    s = Input().u8(CATRIXQE).u8(4 | 8).in_range(30, 1, 300)
    write("usb_descriptor", "config_cut_short", s)


# --- vendor_reply_fuzz --------------------------------------------------------------------------

def vendor_reply_seeds():
    s = Input().u8(CATRIXQE).flag(True)
    s.in_range(3, 0, 12)
    for kind, status, length, raw in ((1, 0, 3, b"\x04\x01\x01"), (1, 0, 1, b"\xff"),
                                      (1, 0, 300, b"\x00")):
        s.in_range(kind, 0, 3).pick(status, 5).in_range(length, 0, 300).data(raw.ljust(8, b"\0"))
    s.in_range(0, 0, 5).u16(0).in_range(0, 0, 300)
    s.in_range(2, 0, 5).u16(0x1000).in_range(8, 0, 300)
    s.in_range(2, 0, 5).u16(0xFFFF).in_range(255, 0, 300)
    write("vendor_reply", "status_and_reads", s)

    s = Input().u8(VELLOQ_ROAN).flag(False)
    s.in_range(2, 0, 12)
    s.in_range(2, 0, 3).pick(1, 5).in_range(0, 0, 300).data(bytes(8))
    s.in_range(3, 0, 3).pick(0, 5).in_range(0, 0, 300).data(bytes(8))
    s.in_range(3, 0, 5).u16(0x20).in_range(4, 0, 300).data(b"\x01\x02\x03\x04")
    s.in_range(5, 0, 5).u16(1).in_range(0, 0, 300)
    write("vendor_reply", "stalls_and_writes", s)


# --- iso_input_fuzz -----------------------------------------------------------------------------

def packet(seed, kind, status, length, pattern, raw):
    seed.in_range(kind, 0, 3).pick(status, 8).u16(length).u8(pattern)
    seed.data(raw.ljust(16, b"\0"))


def iso_input_seeds():
    s = Input().u8(VELLOQ_TAWNY).u8(1).in_range(60, 1, 120)
    packet(s, 1, 0, 0xFFFF, 1, bytes(range(16)))
    packet(s, 1, 1, 100, 0, b"\x7f" * 16)
    packet(s, 2, 0, 0, 0, b"")
    write("iso_input", "float_nan_inf_capture", s)

    s = Input().u8(CATRIXQE).u8(0).in_range(80, 1, 120)
    packet(s, 1, 0, 7, 0, b"\x80\x00\x7f")
    packet(s, 3, 0, 0, 0, b"")
    packet(s, 0, 0, 0, 0, b"")
    write("iso_input", "odd_lengths_failed_irp", s)

    s = Input().u8(CATRIX_Z5).u8(0).in_range(40, 1, 120)
    packet(s, 1, 3, 50, 0, b"\x01")
    packet(s, 1, 6, 0, 0, b"")
    write("iso_input", "direct_stream_statuses", s)


# --- proxy_link_fuzz ----------------------------------------------------------------------------

BRENLOW, ROAN_PROXY, SORREL_PROXY, CATRIXQE_NO_COMMAND = range(4)


def proxy_link_seeds():
    s = Input().pick(BRENLOW, 4).u8(0)
    msg = engine_message(0x000A0000, 4)
    s.flag(True).in_range(16, 0, 600).in_range(4, 0, 8).data(msg)
    lst = struct.pack("<IIII", 0x00010000, 0, 1, 0) + engine_message(0x00050000, 1)
    s.flag(True).in_range(len(lst), 0, 600).in_range(4, 0, 8).data(lst)
    s.flag(False).in_range(8, 0, 300).in_range(8, 0, 300).data(legacy(0x84))
    s.flag(False).in_range(300, 0, 300).in_range(8, 0, 300).data(legacy(5, size=300))
    write("proxy_link", "engine_and_commands", s)

    s = Input().pick(ROAN_PROXY, 4).u8(4 | 64)
    s.flag(True).in_range(3, 0, 600).in_range(0, 0, 8).data(b"\x01\x02\x03")
    s.flag(False).in_range(0, 0, 300).in_range(0, 0, 300)
    write("proxy_link", "short_requests_failed_unregister", s)

    for behaviour, name in ((1, "four_byte_answer"), (8, "no_reply_event"), (32, "no_transfer")):
        write("proxy_link", name, Input().pick(SORREL_PROXY, 4).u8(behaviour))


# --- parameters_fuzz ----------------------------------------------------------------------------

NAMES = ["ppu", "semode", "att", "ASIOWordSize", "ASIOPerfBufferSize", "DefaultWordSize",
         "DefaultSampleRate", "EngineFormatLock", "SelectedInput", "HWMeterSelectL",
         "HWMeterSelectR", "PPU", "unknown"]
TYPES = ["dword", "dword", "dword", "binary", "sz", "none"]
INTERESTING = [0, 1, 2, 6, 7, 9, 14, 15, 16, 24, 27, 28, 32, 512, 39062, 44100, 48000, 88200,
               96000, 0xDEADBEEF, 0xFFFFFFFF]


def dword(seed, name, value):
    seed.pick(NAMES.index(name), len(NAMES)).pick(0, len(TYPES)).flag(True)
    if value in INTERESTING:
        seed.flag(True).pick(INTERESTING.index(value), len(INTERESTING))
    else:
        seed.flag(False).u32(value)


def parameters_seeds():
    s = Input().u8(CATRIXQE).u8(1)
    dword(s, "ppu", 0)
    dword(s, "DefaultSampleRate", 48000)
    dword(s, "DefaultWordSize", 24)
    dword(s, "SelectedInput", 0xFFFFFFFF)
    write("parameters", "clamped_and_defaults", s)

    s = Input().u8(VELLOQ_TAWNY).u8(1)
    dword(s, "ppu", 9)
    dword(s, "semode", 1)
    dword(s, "EngineFormatLock", 1)
    dword(s, "DefaultSampleRate", 96000)
    s.pick(NAMES.index("att"), len(NAMES)).pick(3, len(TYPES)).in_range(2, 0, 9).data(b"\xef\xbe")
    write("parameters", "work_items_lock_wrong_type", s)

    write("parameters", "no_key", Input().u8(CATRIX_Z5).u8(0))


# --- command_interface_fuzz ---------------------------------------------------------------------

MAX_BUFFER = CAPTURE_BYTES + 64


def proxy_request(seed, payload, size=None, output=None):
    size = len(payload) if size is None else size
    seed.in_range(size, 0, MAX_BUFFER).in_range(size if output is None else output, 0, MAX_BUFFER)
    seed.data(payload[:min(size, 512)])


def command_interface_seeds():
    s = Input().u8(VELLOQ_ROAN)
    proxy_request(s, legacy(1))
    proxy_request(s, legacy(5), size=300)
    proxy_request(s, legacy(4), size=12)
    proxy_request(s, legacy(0x84), output=4)  # an output length under the buffer
    write("command_interface", "nop_statistics_date_version", s)

    s = Input().u8(CATRIX_Z5)
    proxy_request(s, legacy(3, 0x2A, 0xFFFA0000))  # bank C gain -6 dB
    proxy_request(s, legacy(3, 0x31, 1))  # bank C boost
    proxy_request(s, legacy(3, 0x26, 0, size=12)[:8] + struct.pack("<I", 1))  # bank C mute at +8
    proxy_request(s, legacy(3, 0x97), size=20)  # output levels
    proxy_request(s, legacy(3, 0xA8), size=16)  # stream timing
    write("command_interface", "config_banks_and_reads", s)

    s = Input().u8(VELLOQ_TAWNY)
    proxy_request(s, bytes([3, 0x11, 0, 0, 24, 0, 0, 0]) + struct.pack("<I", 48000))  # format
    proxy_request(s, legacy(3, 0x0A, 9))  # ppu held to 6
    proxy_request(s, legacy(3, 0x08, 1))  # URB mode OUT only
    proxy_request(s, legacy(8))
    proxy_request(s, legacy(10, 0xA7), size=CAPTURE_BYTES)  # the engine capture in place
    proxy_request(s, legacy(9))
    write("command_interface", "stream_and_capture", s)

    s = Input().u8(CATRIXQE)
    proxy_request(s, bytes([0xA1, 0x81, 0, 0x10, 8, 0, 0, 0]), size=32)  # vendor memory read
    proxy_request(s, legacy(12, 16, 5))  # event-map device control
    proxy_request(s, legacy(0x77))  # unknown command
    proxy_request(s, b"", size=0)  # no system buffer
    write("command_interface", "vendor_event_map_unknown", s)


# --- asio_request_fuzz --------------------------------------------------------------------------

ASIO_REPLY64, ASIO_REPLY32 = 552, 292
(ASIO_CREATE, ASIO_DISPOSE, ASIO_RATE, ASIO_OPEN, ASIO_SIZES, ASIO_LATENCIES, ASIO_START,
 ASIO_STOP, ASIO_REMOVAL, ASIO_NOTIFY, ASIO_NOTIFY_STATUS, ASIO_WORD_SIZE, ASIO_FORMAT) = range(13)
ASIO_PARAMETER, ASIO_REAMP_ON, ASIO_REAMP_OFF, ASIO_SET_NAME, ASIO_GET_NAME = range(14, 19)
ASIO_PREFERRED, ASIO_SETTINGS, ASIO_PRIORITY = range(19, 22)


def asio_request(seed, id_, params=b"", caller32=False, own_event=False, size=None, reply=None):
    size = 24 + len(params) if size is None else size
    reply = (ASIO_REPLY32 if caller32 else ASIO_REPLY64) if reply is None else reply
    seed.u8((1 if caller32 else 0) | (2 if own_event else 0)).in_range(id_, 0, 23)
    seed.in_range(size, 0, 160).in_range(reply, 0, ASIO_REPLY64 + 64)
    seed.data(params.ljust(max(size - 24, 0), b"\0")[:max(size - 24, 0)])


def asio_create(total, frames, caller32):
    handle = bytes(4 if caller32 else 8)  # the target puts the caller's event here
    return handle + struct.pack("<III", total, 0, frames)


def asio_request_seeds():
    s = Input().u8(VELLOQ_TAWNY)
    asio_request(s, ASIO_OPEN)
    asio_request(s, ASIO_SIZES)
    asio_request(s, ASIO_NOTIFY, bytes(8), own_event=True)
    asio_request(s, ASIO_CREATE, asio_create(20, 256, False), own_event=True)
    asio_request(s, ASIO_START)
    asio_request(s, ASIO_GET_NAME)
    asio_request(s, ASIO_PRIORITY, struct.pack("<I", 31))
    asio_request(s, ASIO_STOP)
    asio_request(s, ASIO_DISPOSE)
    write("asio_request", "tawny64_create_start_dispose", s)

    s = Input().u8(CATRIX_Z5)
    asio_request(s, ASIO_WORD_SIZE, struct.pack("<I", 24), caller32=True)
    asio_request(s, ASIO_RATE, struct.pack("<I", 96000), caller32=True)
    asio_request(s, ASIO_CREATE, asio_create(10, 512, True), caller32=True, own_event=True)
    asio_request(s, ASIO_START, caller32=True)
    asio_request(s, ASIO_LATENCIES, caller32=True)
    asio_request(s, ASIO_DISPOSE)  # another process: refused
    asio_request(s, ASIO_REAMP_ON, caller32=True)
    write("asio_request", "z5_32_converted_rate", s)

    s = Input().u8(CATRIXQE)
    asio_request(s, ASIO_SET_NAME, b"x" * 80)
    asio_request(s, ASIO_PARAMETER, struct.pack("<III", 1, 31, 7))
    asio_request(s, ASIO_PARAMETER, struct.pack("<II", 0, 32))
    asio_request(s, ASIO_PREFERRED, struct.pack("<I", 4097))
    asio_request(s, ASIO_CREATE, asio_create(3, 127, False), size=30)  # cut short
    asio_request(s, ASIO_OPEN, reply=ASIO_REPLY64 - 1)
    asio_request(s, ASIO_SETTINGS, caller32=True, reply=ASIO_REPLY32)
    asio_request(s, ASIO_REMOVAL, size=27)
    write("asio_request", "names_parameters_short_buffers", s)


# --- debug_command_fuzz -------------------------------------------------------------------------

def debug_commands(seed, lines, claimed=None):
    for i, line in enumerate(lines):
        raw = line.encode()
        wrong = claimed is not None and i == 0
        seed.u8(1 if wrong else 0).in_range(len(raw), 0, 300)
        if wrong:
            seed.u16(claimed)
        seed.data(raw)


def debug_command_seeds():
    s = Input().u8(VELLOQ_ROAN).u8(2)  # a 64-bit administrator
    debug_commands(s, ["start", "start 44100 16", "sr 48000", "bd 16", "stop"])
    write("debug_command", "admin_stream", s)

    s = Input().u8(CATRIXQE).u8(2 | 1)  # a 32-bit administrator
    debug_commands(s, ["submit", "frame", "st", "ogain -6", "signalf 1 2 3"])
    write("debug_command", "admin32_usb_tests", s)

    s = Input().u8(CATRIX_Z5).u8(0)  # a normal process
    debug_commands(s, ["start", "sharcfw", "sharcsr 48000", "ppuscan", "startstop"], claimed=900)
    write("debug_command", "refused_and_model", s)

    s = Input().u8(W51).u8(2)
    debug_commands(s, ["startstop", "start -48000 16", "a b c d e f g h i j k l", "  stop\r\n"])
    write("debug_command", "admin_words", s)


if __name__ == "__main__":
    tunnel_seeds()
    filter_property_seeds()
    data_intersection_seeds()
    pin_open_seeds()
    stream_control_seeds()
    stream_data_seeds()
    usb_descriptor_seeds()
    vendor_reply_seeds()
    iso_input_seeds()
    proxy_link_seeds()
    parameters_seeds()
    command_interface_seeds()
    asio_request_seeds()
    debug_command_seeds()
