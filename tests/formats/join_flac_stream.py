"""Makes a FLAC stream as a receiver joining a multicast finds it: no "fLaC" and no
metadata, frames from the middle of the stream, numbered as far into it as a stream
that has run for a long time:

    join_flac_stream.py IN.flac FIRST_FRAME FIRST_NUMBER OUT [samples]

The frames of IN from FIRST_FRAME on are written to OUT with FIRST_NUMBER added to each
frame number (headers and CRCs rewritten). IN must use a fixed block size. With
"samples", the headers say variable blocking and carry sample numbers instead, with
FIRST_NUMBER added to each."""

import subprocess
import sys


def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def utf8_number(value):
    """FLAC's UTF-8-like coding of a frame or sample number (up to 36 bits, seven bytes)."""
    if value < 0x80:
        return bytes([value])
    length = 2
    while value >= 1 << (5 * length + 1):
        length += 1
    head = (0xFF00 >> length) & 0xFF
    out = [head | (value >> (6 * (length - 1)))]
    for i in range(length - 2, -1, -1):
        out.append(0x80 | ((value >> (6 * i)) & 0x3F))
    return bytes(out)


def number_length(first_byte):
    if first_byte < 0x80:
        return 1
    length = 0
    while first_byte & (0x80 >> length):
        length += 1
    return length


def decode_number(data):
    length = number_length(data[0])
    if length == 1:
        return data[0], 1
    value = data[0] & (0xFF >> (length + 1))
    for byte in data[1:length]:
        value = (value << 6) | (byte & 0x3F)
    return value, length


def frame_offsets(path):
    analysis = subprocess.run(["flac", "-a", "-s", "-c", path], check=True, capture_output=True, text=True).stdout
    return [int(line.split("\t")[1][len("offset="):]) for line in analysis.splitlines() if line.startswith("frame=")]


def main():
    source, first_frame, first_number, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    by_sample = sys.argv[5:] == ["samples"]
    data = open(source, "rb").read()
    offsets = frame_offsets(source) + [len(data)]
    frames = []
    for start, end in zip(offsets[first_frame:], offsets[first_frame + 1:]):
        frame = data[start:end]
        if frame[1] & 1:
            sys.exit("variable block size: frames carry sample numbers")
        number, length = decode_number(frame[4:])
        header_rest = 4 + length
        block_code, rate_code = frame[2] >> 4, frame[2] & 0x0F
        extra = (1 if block_code == 6 else 2 if block_code == 7 else 0) + (1 if rate_code == 12 else 2 if rate_code in (13, 14) else 0)
        block_size = {1: 192, 6: frame[header_rest] + 1 if block_code == 6 else 0}.get(block_code, 0)
        if block_code == 7:
            block_size = int.from_bytes(frame[header_rest:header_rest + 2], "big") + 1
        elif 2 <= block_code <= 5:
            block_size = 576 << (block_code - 2)
        elif block_code >= 8:
            block_size = 256 << (block_code - 8)
        if by_sample:
            field, sync = utf8_number(number * block_size + first_number), frame[:1] + bytes([frame[1] | 1])
        else:
            field, sync = utf8_number(number + first_number), frame[:2]
        header = sync + frame[2:4] + field + frame[header_rest:header_rest + extra]
        body = frame[header_rest + extra + 1:-2]
        whole = header + bytes([crc8(header)]) + body
        frames.append(whole + crc16(whole).to_bytes(2, "big"))
    open(out, "wb").write(b"".join(frames))


if __name__ == "__main__":
    main()
