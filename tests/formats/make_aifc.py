"""Wraps raw codec data in an AIFF-C file, for the codecs no encoder at hand writes into
AIFF-C (ffmpeg decodes MACE and reads G.722 there, but encodes neither into it):

    make_aifc.py TYPE RATE CHANNELS SAMPLES_PER_BYTE DATA OUT

TYPE is the four-character compression type, DATA a file of the codec's bytes or
"random:N" for N bytes from a fixed seed (MACE decodes any bytes)."""

import math
import random
import struct
import sys


def extended(rate):
    """An 80-bit IEEE extended float, as AIFF stores its sample rate."""
    exponent = int(math.floor(math.log2(rate)))
    return struct.pack(">HQ", 16383 + exponent, int(rate * 2 ** (63 - exponent)))


def chunk(name, body):
    return name + struct.pack(">I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def main():
    kind, rate, channels, per_byte, data, out = sys.argv[1:7]
    if data.startswith("random:"):
        generator = random.Random(1)
        payload = bytes(generator.getrandbits(8) for _ in range(int(data[7:])))
    else:
        payload = open(data, "rb").read()
    channels = int(channels)
    frames = int(len(payload) * float(per_byte)) // channels
    comm = struct.pack(">hIh", channels, frames, 16) + extended(float(rate)) + kind.encode() + b"\0\0"
    body = b"AIFC" + chunk(b"FVER", struct.pack(">I", 0xA2805140)) + chunk(b"COMM", comm)
    body += chunk(b"SSND", struct.pack(">II", 0, 0) + payload)
    with open(out, "wb") as f:
        f.write(b"FORM" + struct.pack(">I", len(body)) + body)


if __name__ == "__main__":
    main()
