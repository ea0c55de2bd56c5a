"""Readers for the files of a recording: capture and finished WAV files, the trailer, MP3 decoding."""

import array
import struct
import subprocess

HEADER_SIZE = 46
TRAILER_SIZE = 813


class CheckError(AssertionError):
    pass


def require(condition, message):
    if not condition:
        raise CheckError(message)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def samples(data):
    """Signed 16-bit little-endian samples of a byte string."""
    values = array.array("h")
    values.frombytes(data[: len(data) // 2 * 2])
    if values.itemsize != 2:
        raise CheckError("platform without 16-bit array items")
    return values


def to_bytes(values):
    return array.array("h", values).tobytes()


def clamp16(value):
    """A sum of two samples as the mix stores it: saturated, never wrapped around."""
    return max(-0x8000, min(0x7FFF, value))


def capture_parts(path):
    """Header and samples of a capture file written by the client."""
    data = read(path)
    require(len(data) >= HEADER_SIZE, f"{path}: shorter than a capture header")
    header = data[:HEADER_SIZE]
    require(header[0:4] == b"RIFF" and header[8:16] == b"WAVEfmt " and header[38:42] == b"data",
            f"{path}: not a capture header")
    channels, rate = struct.unpack_from("<HI", header, 22)
    require((channels, rate) == (1, 16000), f"{path}: capture is not 16 kHz mono")
    riff_size, data_size = struct.unpack_from("<I", header, 4)[0], struct.unpack_from("<I", header, 42)[0]
    require((riff_size, data_size) == (len(data) - 8, len(data) - HEADER_SIZE),
            f"{path}: a closed capture's sizes do not match its length")
    return header, samples(data[HEADER_SIZE:])


def side_at(values, i):
    return values[i] if i < len(values) else 0


def mono_mix(local, far):
    """The mono mix: as long as the longer side; a side that ended counts as silence."""
    return [clamp16(side_at(local, i) + side_at(far, i)) for i in range(max(len(local), len(far)))]


def two_channel(local, far):
    frames = []
    for i in range(max(len(local), len(far))):
        frames.append(side_at(local, i))
        frames.append(side_at(far, i))
    return frames


def mono_header(local_header, data_bytes):
    """A capture's header with the size fields of what the mix wrote."""
    h = bytearray(local_header)
    struct.pack_into("<I", h, 4, data_bytes + 38)
    struct.pack_into("<I", h, 42, data_bytes)
    return bytes(h)


def two_channel_header(local_header, data_bytes):
    h = bytearray(local_header)
    rate = struct.unpack_from("<I", h, 24)[0]
    struct.pack_into("<I", h, 4, data_bytes + 38)
    struct.pack_into("<H", h, 22, 2)
    struct.pack_into("<I", h, 28, rate * 4)
    struct.pack_into("<H", h, 32, 4)
    struct.pack_into("<I", h, 42, data_bytes)
    return bytes(h)


def extended_to_float(raw):
    """The 80-bit x87 extended value of the trailer's start time."""
    significand = int.from_bytes(raw[0:8], "little")
    sign_exponent = int.from_bytes(raw[8:10], "little")
    exponent = sign_exponent & 0x7FFF
    if significand == 0 and exponent == 0:
        return 0.0
    value = significand * 2.0 ** (exponent - 16383 - 63)
    return -value if sign_exponent & 0x8000 else value


def text_field(raw):
    end = raw.find(b"\0")
    require(end >= 0, "text field without its terminating zero")
    require(not any(raw[end:]), "bytes after a fresh text field's end")
    return raw[:end].decode("utf-8")


def trailer(data):
    """The fields of the trailer that ends a finished recording; every other byte must be zero."""
    require(len(data) >= TRAILER_SIZE, "file shorter than a trailer")
    t = data[-TRAILER_SIZE:]
    require(t[0:5] == b"OV10\0", f"no trailer magic: {t[0:5]!r}")
    require(t[139:141] == b"\x01\x01", "trailer markers are not 1, 1")
    require(not any(t[5:139]) and not any(t[295:557]), "reserved trailer bytes are not zero")
    require(not any(t[557:813]), "a fresh recording's remark is not empty")
    return {
        "own": text_field(t[141:205]),
        "partner": text_field(t[205:269]),
        "duration": struct.unpack_from("<q", t, 269)[0],
        "flag": struct.unpack_from("<Q", t, 277)[0],
        "start": extended_to_float(t[285:295]),
    }


def decode_mp3(path, data):
    """Channels, rate and samples of the MP3 stream in front of the trailer, decoded by ffmpeg."""
    stream = data[:-TRAILER_SIZE]
    probe = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name,channels,sample_rate",
         "-of", "default=noprint_wrappers=1", "-i", "pipe:0"],
        input=stream, capture_output=True, check=True).stdout.decode()
    info = dict(line.split("=", 1) for line in probe.split())
    require(info.get("codec_name") == "mp3", f"{path}: not an MP3 stream: {probe!r}")
    pcm = subprocess.run(["ffmpeg", "-v", "error", "-f", "mp3", "-i", "pipe:0", "-f", "s16le", "-"],
                         input=stream, capture_output=True, check=True).stdout
    return int(info["channels"]), int(info["sample_rate"]), samples(pcm)


def decode_file(path, codec):
    """Channels, rate and samples of the whole file, trailer and all, as a player decodes it with ffmpeg,
    which must not report a single error."""
    probe = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name,channels,sample_rate",
         "-of", "default=noprint_wrappers=1", path], capture_output=True, check=True).stdout.decode()
    info = dict(line.split("=", 1) for line in probe.split())
    require(info.get("codec_name") == codec, f"{path}: not a {codec} stream: {probe!r}")
    decoded = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-"],
                             capture_output=True, check=True)
    require(decoded.stderr == b"", f"{path}: ffmpeg reports {decoded.stderr.decode(errors='replace')!r}")
    return int(info["channels"]), int(info["sample_rate"]), samples(decoded.stdout)


def envelope(values, rate, channels=1, channel=0, block_seconds=0.05):
    """Loudness per block: a voice's rhythm of words and pauses."""
    block = max(1, int(rate * block_seconds))
    picked = values[channel::channels]
    return [sum(abs(v) for v in picked[i:i + block]) / block for i in range(0, len(picked) - block + 1, block)]


def correlation(a, b):
    n = min(len(a), len(b))
    if n < 4:
        return 0.0
    a, b = a[:n], b[:n]
    ma, mb = sum(a) / n, sum(b) / n
    cov = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    va = sum((x - ma) ** 2 for x in a)
    vb = sum((y - mb) ** 2 for y in b)
    return cov / (va * vb) ** 0.5 if va > 0 and vb > 0 else 0.0


def best_correlation(decoded, source, max_shift=4):
    """Correlation of two envelopes allowing the encoder's delay of a few blocks."""
    return max(correlation(decoded[shift:], source) for shift in range(0, max_shift + 1))
