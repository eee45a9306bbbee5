#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpus of every fuzz target into corpus/<target>/.

The seeds are small, well-formed inputs of each target's input format (see
the comment at the top of each *Fuzz.cpp): a few protocol conversations and
command lines that reach the main paths, from which the fuzzer mutates.
Run it again after changing an input format.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def crc16(data):
    reg = 0
    for byte in data:
        for bit in range(8):
            top = reg & 0x8000
            reg = ((reg << 1) & 0xFFFF) | ((byte >> (7 - bit)) & 1)
            if top:
                reg ^= 0x1021
    for _ in range(16):
        top = reg & 0x8000
        reg = (reg << 1) & 0xFFFF
        if top:
            reg ^= 0x1021
    return reg


def frame(payload):
    body = bytes([len(payload)]) + bytes(payload)
    crc = crc16(body)
    return bytes([0x11]) + body + bytes([crc & 0xFF, crc >> 8])


# Application behaviour for the SDO server: go ahead on both starts, total
# size 10, largest download 100, chunks of 8 bytes, two refills.
SDO_SETTINGS = bytes([0x00, 0x00]) + struct.pack("<HH", 10, 100) + bytes([8, 2])


def chunk_framed(payload):
    return bytes([1, len(payload)]) + bytes(payload)


def chunk_raw(data):
    return bytes([0, len(data)]) + bytes(data)


def args(*texts):
    return b"\0".join(t.encode("latin-1") for t in texts)


SEEDS = {
    "receiver": {
        "responses": bytes([0]) + SDO_SETTINGS
        + chunk_raw(bytes.fromhex("1104520010002612"))
        + chunk_framed(b"R\0\0\0\0\0\x91\x01\x02\x00")
        + chunk_framed(b"D\x05\x00\x60\x01\x12\x34")
        + chunk_framed(b"")
        + chunk_raw(bytes.fromhex("00 5A 11 24 11 04 52 00 10 01 26 12")),
        "server": bytes([0]) + SDO_SETTINGS
        + chunk_framed(b"F\x03\x40\x00\x20\x01\0\0\0\0")
        + chunk_framed(b"F\x03\x60\0\0\0\0\0\0\0")
        + chunk_framed(b"F\x03\x70\0\0\0\0\0\0\0")
        + chunk_framed(b"F\x02\x21\x00\x21\x00\x14\0\0\0")
        + chunk_framed(b"F\x02\x00\x01\x02\x03\x04\x05\x06\x07")
        + chunk_framed(b"F\x02\xA0\0\0\0\0\0\0\0"),
        "client": bytes([0x03, 0x00, 10, 0x01, 14]) + SDO_SETTINGS
        + chunk_framed(b"V\x01\x41\x00\x20\x00\x0A\0\0\0")
        + chunk_framed(b"V\x01\x00\x01\x02\x03\x04\x05\x06\x07")
        + chunk_framed(b"V\x01\x15\x08\x09\x0A\0\0\0\0")
        + chunk_framed(b"V\x02\x60\x00\x20\x01\0\0\0\0")
        + chunk_framed(b"V\x02\x20\0\0\0\0\0\0\0")
        + chunk_framed(b"V\x02\x30\0\0\0\0\0\0\0"),
    },
    "requests": {
        "local": SDO_SETTINGS
        + bytes([0x80, 0, 0x00, 0x10, 0, 4]) + bytes([10]) + b"R\0\0\0\0\0\x91\x01\x02\x00"
        + bytes([0x81, 0, 0x00, 0x20, 1, 2]) + bytes([6]) + b"W\0\0\0\x05\x00"
        + bytes([0x01, 0, 0x00, 0x20, 1, 35]) + bytes([0])
        + bytes([0x00, 0, 0x18, 0x10, 1, 4]) + bytes([3]) + b"\x11\x05\x57",
        "remote": SDO_SETTINGS
        + bytes([0x82, 3, 0x41, 0x60, 0, 8]) + bytes([9]) + b"U\x03\0\0\0\0\0\x37\x02"
        + bytes([0x83, 3, 0x40, 0x60, 0, 2]) + bytes([7]) + b"S\x03\0\0\0\x04\x05"
        + bytes([0x84, 0]) + bytes([12]) + b"D\x02\x04\x5F\x02\x7F\0\0\0\0\0\0",
        # A late answer on the line before the read, one held back until the
        # write after it has been read, and one device answer without echo.
        "timing": SDO_SETTINGS
        + bytes([0xA0, 0, 0x00, 0x10, 0, 4]) + bytes([10]) + b"R\x00\x10\x00\0\0\x91\x01\x02\x00"
        + bytes([0xC0, 0, 0x18, 0x10, 1, 4]) + bytes([10]) + b"R\x18\x10\x01\0\0\x1B\0\0\0"
        + bytes([0x81, 0, 0x00, 0x20, 1, 2]) + bytes([6]) + b"W\x00\x20\x01\0\0"
        + bytes([0xE2, 3, 0x41, 0x60, 0, 8]) + bytes([9]) + b"U\x03\x41\x60\0\0\0\x37\x02",
        "client": SDO_SETTINGS
        + bytes([0x88, 1, 0x00, 0x20, 0, 10]) + bytes([10]) + b"V\x01\x43\x00\x20\x00\x01\x02\x03\x04"
        + bytes([0x89, 2, 0x00, 0x20, 0, 4]) + bytes([10]) + b"V\x02\x60\x00\x20\x00\0\0\0\0"
        + bytes([0x84, 0]) + bytes([10]) + b"F\x01\x40\x00\x20\x00\0\0\0\0",
    },
    "dropt": {
        # p: string with a value; h: halting flag; u: flag; b: number.
        "short": bytes([0x00, 3, 4, 2, 0x85, 0, 3, 1, 0, 1, 5, 0, 0, 0])
        + args("-p", "/dev/x", "-u", "--port=/dev/y") + b"\xff" + args("-h", "--nosuch"),
        "long": bytes([0x03, 4, 4, 2, 0x85, 0, 2, 3, 0x83, 4, 8, 9, 0x81, 0, 6, 6, 0x86, 4])
        + args("-p=a=b", "--PORT", "x", "--a", "yes", "-b", "--", "-x"),
        "numbers": bytes([0x10, 4, 4, 0, 0x83, 0, 8, 0, 0x82, 0, 9, 0, 0x84, 0, 2, 0, 0x80, 0])
        + args("-p", "4294967296", "-x", "-12", "-1", "1e400", "-b", "off"),
    },
    "tool_commandline": {
        "commands": args("-p", "/dev/ttyUSB0", "-r", "0x1018,1", "-w", "0x2000,1,2,0x1234",
                         "--nmt", "all,op", "--tx-can", "0x123,2,0x11,0x22",
                         "--set-configuration", "5,125,enable", "--limited-monitor", "100"),
        "file": args("--info", "-u", "-b", "500000")
        + b"\xff# comment\n  -p /dev/ttyS1\r\n--reset\n--node-info 5\n--keep-nodes-op yes\n",
        "refused": args("-p", "/dev/x", "--nmt", "5,op,1"),
    },
    "updater_commandline": {
        "commands": args("-p", "/dev/ttyUSB0", "-f", "image.bin", "-d", "data.bin", "-n", "5",
                         "-r", "125", "-l", "1"),
        "file": args("-p", "/dev/x") + b"\xff-i\n-n 165\n-r 90\n-l 300\n",
        "info": args("-p", "/dev/x", "--info=0", "-i"),
    },
    "sdo_client": {
        # read 10 bytes from channel 3: segmented upload of two segments.
        "segmented_read": bytes([0, 3, 10, 0, 0x00, 0x20, 1])
        + bytes([4, 3, 0x41, 0x00, 0x20, 1, 10, 0, 0, 0]) + bytes([5, 16])
        + bytes([4, 3, 0x00, 1, 2, 3, 4, 5, 6, 7]) + bytes([5, 16])
        + bytes([4, 3, 0x19, 8, 9, 10, 0, 0, 0, 0]) + bytes([8, 3]),
        # write 14 bytes to channel 1: segmented download.
        "segmented_write": bytes([1, 1, 14, 0, 0x00, 0x20, 2])
        + bytes([4, 1, 0x60, 0x00, 0x20, 2, 0, 0, 0, 0]) + bytes([6, 4, 5, 16])
        + bytes([4, 1, 0x20, 0, 0, 0, 0, 0, 0, 0]) + bytes([6, 4, 5, 16])
        + bytes([4, 1, 0x30, 0, 0, 0, 0, 0, 0, 0]) + bytes([8, 1]),
        # block download of 40 bytes on channel 2, then a time-out.
        "block_write": bytes([1, 2, 40, 0, 0x00, 0x21, 0])
        + bytes([4, 2, 0xA0, 0x00, 0x21, 0, 127, 0, 0, 0]) + bytes([6, 4, 5, 39, 6, 4, 5, 39])
        + bytes([4, 2, 0xA2, 6, 127, 0, 0, 0, 0, 0]) + bytes([5, 39])
        + bytes([4, 2, 0xA1, 0, 0, 0, 0, 0, 0, 0]) + bytes([5, 39]) + bytes([6, 200, 5, 39]),
        # block upload of 30 bytes on channel 4.
        "block_read": bytes([0, 4, 40, 0, 0x00, 0x22, 0])
        + bytes([4, 4, 0xC2, 0x00, 0x22, 0, 30, 0, 0, 0]) + bytes([5, 20])
        + bytes([4, 4, 1, 1, 2, 3, 4, 5, 6, 7]) + bytes([4, 4, 2, 1, 2, 3, 4, 5, 6, 7])
        + bytes([4, 4, 3, 1, 2, 3, 4, 5, 6, 7]) + bytes([4, 4, 4, 1, 2, 3, 4, 5, 6, 7])
        + bytes([4, 4, 0x85, 1, 2, 0, 0, 0, 0, 0]) + bytes([5, 20])
        + bytes([4, 4, 0xD5, 0, 0, 0, 0, 0, 0, 0]) + bytes([5, 20]) + bytes([7, 4, 0, 0, 4, 5]),
    },
    "xsdo": {
        "upload": SDO_SETTINGS
        + bytes([3, 0x40, 0x00, 0x20, 1, 0, 0, 0, 0])
        + bytes([3, 0x60, 0, 0, 0, 0, 0, 0, 0]) + bytes([3, 0x70, 0, 0, 0, 0, 0, 0, 0])
        + bytes([3, 0x60, 0, 0, 0, 0, 0, 0, 0]),
        "download": SDO_SETTINGS
        + bytes([2, 0x21, 0x00, 0x21, 0, 20, 0, 0, 0])
        + bytes([2, 0x00, 1, 2, 3, 4, 5, 6, 7]) + bytes([2, 0x10, 1, 2, 3, 4, 5, 6, 7])
        + bytes([2, 0x05, 1, 2, 3, 4, 5, 6, 7]),
        "refusals": bytes([0x86, 0x84, 0, 0, 0, 0, 0, 0])
        + bytes([0, 0x40, 0x00, 0x30, 0, 0, 0, 0, 0]) + bytes([0, 0x23, 0x00, 0x30, 0, 1, 2, 3, 4])
        + bytes([16, 0xA0, 0x00, 0x30, 0, 0, 0, 0, 0]) + bytes([17, 0xE0, 0, 0, 0, 0, 0, 0, 0])
        + bytes([0xFF]) + SDO_SETTINGS + bytes([5, 0x40, 0, 0, 0, 0, 0, 0, 0])
        + bytes([5, 0x21, 0, 0, 0, 0, 0, 0, 0]) + bytes([5, 0x80, 0, 0, 0, 0, 0, 0, 0]),
    },
    "gate_request": {
        "reads": b"[1] 4 r 0x1000 0 u32\n\x04\x91\x01\x0f\x00[2] 1 4 read 0x1008 0 vs\n\x05VORA\x00"
        b"r 0x1018 1\n\x02\xab\xcd[3] 5 r 0x2000 1 r64\n\x08\x00\x00\x00\x00\x00\x00\xf0\x3f",
        "writes": b"[4] 5 w 0x2000 0 vs \"a \"\"b\"\" #c\"\n5 w 0x2000 1 i64 -9223372036854775808\n"
        b"w 0x2000 0 hex 01 02 0304 # comment\n[5] 5 w 0x2100 0 d AQIDBA==\n"
        b"5 w 0x2000 2 r32 1e39\n5 w 0x2000 3 x16 0x1234\r\n",
        "commands": b"0 start\nstop\n9 preop\nreset node\nreset comm\nset network 1\nset node 127\n"
        b"set sdo_timeout 500\nset sdo_block 1\nhelp\nhelp datatype\n# comment\n\n[9]\n"
        b"[6] 128 r 0x1000 0\n0 5 r 0x1000 0\ninfo version\n[7 r 0x1000 0\n",
    },
}

for target, seeds in SEEDS.items():
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
