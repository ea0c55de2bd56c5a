#include "library/WaveformReader.h"

#include "audio/FileHandle.h"
#include "audio/TrailerLayout.h"

#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Decoded samples are first kept as the peak of each 10 ms, then folded into the slices.
constexpr int kBlocksPerSecond = 100;
// mpglib's own delay, on top of the encoder's delay its VBR header states.
constexpr int kDecoderDelay = 528 + 1;
// One MP3 frame holds at most 1152 samples per channel; mpglib's own buffer is larger still.
constexpr std::size_t kPcmFrameCapacity = 8192;

std::uint16_t readLe16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t readLe32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void fail(WaveformReader::Failure* failure, WaveformReader::Failure why) {
  if (failure)
    *failure = why;
}

// The end of the audio: before the trailer when the file ends with one.
std::uint64_t audioEnd(FileHandle& file, std::uint64_t size) {
  if (size < TrailerLayout::kSize)
    return size;
  std::array<char, TrailerLayout::kMagicLength> magic{};
  const off_t at = static_cast<off_t>(size - TrailerLayout::kSize + TrailerLayout::kMagicOffset);
  if (file.preadFull(magic.data(), magic.size(), at) != static_cast<ssize_t>(magic.size()))
    return size;
  const bool trailer = std::memcmp(magic.data(), TrailerLayout::kMagic, magic.size()) == 0;
  return trailer ? size - TrailerLayout::kSize : size;
}

// Walks the RIFF chunks up to "data"; the recordings' own header is one case of it.
bool readWavLayout(FileHandle& file, std::uint64_t audioLimit, WaveformReader::AudioSpan& span) {
  std::array<std::uint8_t, 12> riff{};
  if (file.preadFull(riff.data(), riff.size(), 0) != static_cast<ssize_t>(riff.size()) ||
      std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
    return false;
  bool haveFormat = false;
  std::uint64_t at = riff.size();
  while (at + 8 <= audioLimit) {
    std::array<std::uint8_t, 8> chunk{};
    if (file.preadFull(chunk.data(), chunk.size(), static_cast<off_t>(at)) != 8)
      return false;
    const std::uint32_t chunkSize = readLe32(chunk.data() + 4);
    const std::uint64_t body = at + 8;
    if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
      std::array<std::uint8_t, 16> format{};
      if (chunkSize < format.size() ||
          file.preadFull(format.data(), format.size(), static_cast<off_t>(body)) != 16)
        return false;
      const int encoding = readLe16(format.data());
      span.channels = readLe16(format.data() + 2);
      span.sampleRate = static_cast<int>(readLe32(format.data() + 4));
      const int bits = readLe16(format.data() + 14);
      if (encoding != 1 || bits != 16 || span.channels < 1 || span.channels > 2 || span.sampleRate <= 0)
        return false;
      haveFormat = true;
    } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
      if (!haveFormat)
        return false;
      span.begin = body;
      // A size beyond the file (a truncated copy) or a header never finished: the bytes that are there.
      const std::uint64_t declared = body + chunkSize;
      span.end = chunkSize == 0 || declared > audioLimit ? audioLimit : declared;
      span.isWav = true;
      return true;
    }
    at = body + chunkSize + (chunkSize & 1U);
  }
  return false;
}

// An MP3 stream starts with an ID3v2 tag or a frame sync.
bool looksLikeMp3(FileHandle& file, std::uint64_t audioLimit) {
  std::array<std::uint8_t, 3> head{};
  if (audioLimit < head.size() || file.preadFull(head.data(), head.size(), 0) != 3)
    return false;
  if (std::memcmp(head.data(), "ID3", 3) == 0)
    return true;
  return head[0] == 0xFF && (head[1] & 0xE0) == 0xE0;
}

// Keeps the peak of every block of samples; folds them into slices at the end.
class PeakBlocks {
public:
  void setBlockLength(int samples) { m_blockLength = std::max(1, samples); }
  bool hasBlockLength() const { return m_blockLength > 0; }
  void add(int sample) {
    if (m_skip > 0) {
      --m_skip;
      return;
    }
    const int magnitude = sample < 0 ? -sample : sample;
    m_current = std::max(m_current, magnitude);
    if (++m_inBlock == m_blockLength) {
      m_blocks.push_back(static_cast<std::uint16_t>(std::min(m_current, 32767)));
      m_current = 0;
      m_inBlock = 0;
    }
    ++m_frames;
  }
  std::int64_t frames() const { return m_frames; }

  // Leaves out the first samples still to come (the codec's delay).
  void skipNext(int samples) { m_skip = std::max(0, samples); }
  // Takes back the last samples (the codec's padding), in whole blocks.
  void dropLast(int samples) {
    if (samples <= 0 || m_blockLength <= 0)
      return;
    const std::int64_t dropped = std::min<std::int64_t>(samples, m_frames);
    m_frames -= dropped;
    const std::size_t blocks = static_cast<std::size_t>(dropped / m_blockLength);
    m_blocks.resize(m_blocks.size() - std::min(blocks, m_blocks.size()));
  }

  std::vector<std::uint8_t> slices(std::size_t count) {
    if (m_inBlock > 0) {
      m_blocks.push_back(static_cast<std::uint16_t>(std::min(m_current, 32767)));
      m_inBlock = 0;
    }
    std::vector<std::uint8_t> result(count, 0);
    if (m_blocks.empty() || count == 0)
      return result;
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t first = i * m_blocks.size() / count;
      const std::size_t last = std::max(first + 1, (i + 1) * m_blocks.size() / count);
      int peak = 0;
      for (; first < last && first < m_blocks.size(); ++first)
        peak = std::max<int>(peak, m_blocks[first]);
      result[i] = static_cast<std::uint8_t>((peak * 255 + 16383) / 32767);
    }
    return result;
  }

private:
  std::vector<std::uint16_t> m_blocks;
  int m_blockLength = 0;
  int m_inBlock = 0;
  int m_current = 0;
  std::int64_t m_frames = 0;
  int m_skip = 0;
};

bool readWavPeaks(FileHandle& file, const WaveformReader::AudioSpan& span, PeakBlocks& blocks) {
  blocks.setBlockLength(span.sampleRate / kBlocksPerSecond);
  std::vector<std::uint8_t> buffer(kReadChunk);
  const std::size_t frameBytes = static_cast<std::size_t>(span.channels) * 2;
  std::uint64_t at = span.begin;
  // Whole frames only: a torn last frame is not audio.
  const std::uint64_t end = span.begin + (span.end - span.begin) / frameBytes * frameBytes;
  while (at < end) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
    const ssize_t got = file.preadFull(buffer.data(), want, static_cast<off_t>(at));
    if (got <= 0)
      return false;
    const std::size_t usable = static_cast<std::size_t>(got) / frameBytes * frameBytes;
    for (std::size_t i = 0; i < usable; i += frameBytes) {
      int loudest = 0;
      for (int channel = 0; channel < span.channels; ++channel) {
        const int sample = static_cast<std::int16_t>(readLe16(buffer.data() + i + 2 * channel));
        loudest = std::abs(sample) > std::abs(loudest) ? sample : loudest;
      }
      blocks.add(loudest);
    }
    if (usable == 0)
      return false;
    at += usable;
  }
  return true;
}

struct HipCloser {
  void operator()(hip_global_flags* hip) const { hip_decode_exit(hip); }
};

int sampleRateOf(const mp3data_struct& data) {
  return data.header_parsed ? data.samplerate : 0;
}

void addDecoded(PeakBlocks& blocks, const short* left, const short* right, int samples, bool stereo) {
  for (int i = 0; i < samples; ++i) {
    int loudest = left[i];
    if (stereo && std::abs(right[i]) > std::abs(loudest))
      loudest = right[i];
    blocks.add(loudest);
  }
}

void readMp3Peaks(FileHandle& file, const WaveformReader::AudioSpan& span, PeakBlocks& blocks,
                  int& sampleRate) {
  std::unique_ptr<hip_global_flags, HipCloser> hip(hip_decode_init());
  if (!hip)
    return;
  std::vector<unsigned char> buffer(kReadChunk);
  std::vector<short> left(kPcmFrameCapacity);
  std::vector<short> right(kPcmFrameCapacity);
  mp3data_struct data{};
  int encoderDelay = -1;
  int encoderPadding = -1;
  std::uint64_t at = span.begin;
  while (at < span.end) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), span.end - at));
    const ssize_t got = file.preadFull(buffer.data(), want, static_cast<off_t>(at));
    if (got <= 0)
      return;
    at += static_cast<std::uint64_t>(got);
    // The first call takes the bytes in; the following ones, with none, give out one frame each. A
    // frame without samples (the info frame) gives 0, and so may the call after it; three in a row mean
    // the bytes are used up.
    unsigned char* input = buffer.data();
    std::size_t length = static_cast<std::size_t>(got);
    int emptyCalls = 0;
    while (emptyCalls < 3) {
      const int samples = hip_decode1_headersB(hip.get(), input, length, left.data(), right.data(), &data,
                                               &encoderDelay, &encoderPadding);
      input = nullptr;
      length = 0;
      if (samples < 0)
        break;
      if (samples == 0) {
        ++emptyCalls;
        continue;
      }
      emptyCalls = 0;
      if (!blocks.hasBlockLength()) {
        sampleRate = sampleRateOf(data);
        if (sampleRate <= 0)
          continue;
        blocks.setBlockLength(sampleRate / kBlocksPerSecond);
        if (encoderDelay >= 0)
          blocks.skipNext(encoderDelay + kDecoderDelay);
      }
      addDecoded(blocks, left.data(), right.data(), std::min<int>(samples, kPcmFrameCapacity),
                 data.stereo == 2);
    }
  }
  if (encoderPadding >= 0)
    blocks.dropLast(encoderPadding - kDecoderDelay);
}

} // namespace

namespace WaveformReader {

std::optional<AudioSpan> audioSpan(const std::string& path, Failure* failure) {
  FileHandle file = FileHandle::openRead(path);
  if (!file.isOpen()) {
    fail(failure, Failure::CannotOpen);
    return std::nullopt;
  }
  const off_t size = file.size();
  if (size < 0) {
    fail(failure, Failure::CannotOpen);
    return std::nullopt;
  }
  const std::uint64_t limit = audioEnd(file, static_cast<std::uint64_t>(size));
  AudioSpan span;
  if (readWavLayout(file, limit, span))
    return span;
  if (looksLikeMp3(file, limit)) {
    span = AudioSpan{};
    span.end = limit;
    return span;
  }
  fail(failure, Failure::UnknownFormat);
  return std::nullopt;
}

std::optional<Waveform> read(const std::string& path, Failure* failure, std::size_t peakCount) {
  const std::optional<AudioSpan> span = audioSpan(path, failure);
  if (!span)
    return std::nullopt;
  FileHandle file = FileHandle::openRead(path);
  if (!file.isOpen()) {
    fail(failure, Failure::CannotOpen);
    return std::nullopt;
  }
  PeakBlocks blocks;
  int sampleRate = span->sampleRate;
  if (span->isWav) {
    if (!readWavPeaks(file, *span, blocks)) {
      fail(failure, Failure::CannotOpen);
      return std::nullopt;
    }
  } else {
    readMp3Peaks(file, *span, blocks, sampleRate);
  }
  if (blocks.frames() == 0 || sampleRate <= 0) {
    fail(failure, Failure::NoAudio);
    return std::nullopt;
  }
  Waveform waveform;
  waveform.durationMs = blocks.frames() * 1000 / sampleRate;
  waveform.peaks = blocks.slices(peakCount);
  return waveform;
}

} // namespace WaveformReader
