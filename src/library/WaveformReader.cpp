#include "library/WaveformReader.h"

#include "audio/FileHandle.h"
#include "audio/TrailerLayout.h"

#include <FLAC/stream_decoder.h>
#include <lame/lame.h>
#include <opusfile.h>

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
// Opus always decodes at this rate.
constexpr int kOpusRate = 48000;
// 120 ms at 48 kHz, the longest Opus packet, in two channels.
constexpr std::size_t kOpusBufferSamples = 5760 * 2;
// Compressed streams can claim far more samples than their bytes hold (a damaged or hostile file):
// the waveform ends after two days of audio, which no call reaches.
constexpr std::size_t kMaxBlocks = std::size_t{48} * 3600 * kBlocksPerSecond;
// What the check before playing decodes at most: a real recording's first audio lies well within it.
constexpr std::uint64_t kProbeBytes = 1024 * 1024;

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
      span.coding = WaveformReader::Coding::Wav;
      return true;
    }
    at = body + chunkSize + (chunkSize & 1U);
  }
  return false;
}

// An Ogg stream whose first packet is an Opus identification header (RFC 7845): the first page has
// a 27-byte header, a one-entry segment table and then the packet.
bool looksLikeOggOpus(FileHandle& file, std::uint64_t audioLimit) {
  std::array<char, 36> head{};
  if (audioLimit < head.size() || file.preadFull(head.data(), head.size(), 0) != 36)
    return false;
  return std::memcmp(head.data(), "OggS", 4) == 0 && std::memcmp(head.data() + 28, "OpusHead", 8) == 0;
}

bool looksLikeFlac(FileHandle& file, std::uint64_t audioLimit) {
  std::array<char, 4> head{};
  if (audioLimit < head.size() || file.preadFull(head.data(), head.size(), 0) != 4)
    return false;
  return std::memcmp(head.data(), "fLaC", 4) == 0;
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
  explicit PeakBlocks(std::size_t maxBlocks = kMaxBlocks) : m_maxBlocks(maxBlocks) {}
  void setBlockLength(int samples) { m_blockLength = std::max(1, samples); }
  bool hasBlockLength() const { return m_blockLength > 0; }
  // Nothing more is taken once the waveform is as long as any call can be.
  bool full() const { return m_blocks.size() >= m_maxBlocks; }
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
  std::size_t m_maxBlocks;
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
  while (at < span.end && !blocks.full()) {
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

// Reads a span of the file for the decoders' callbacks: the trailer after it does not exist for them.
struct SpanSource {
  FileHandle* file;
  std::uint64_t at;
  std::uint64_t end;

  std::size_t read(void* buffer, std::size_t wanted) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, end - at));
    if (count == 0)
      return 0;
    const ssize_t got = file->preadFull(buffer, count, static_cast<off_t>(at));
    if (got <= 0)
      return 0;
    at += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }
};

struct OpusFileCloser {
  void operator()(OggOpusFile* opus) const { op_free(opus); }
};

// opusfile trims the encoder's pre-skip and the last packet's padding itself.
void readOpusPeaks(FileHandle& file, const WaveformReader::AudioSpan& span, PeakBlocks& blocks,
                   int& sampleRate) {
  SpanSource source{&file, span.begin, span.end};
  // Read only, no seek: one pass from the start to the end, as the peaks need it.
  OpusFileCallbacks callbacks{};
  callbacks.read = [](void* stream, unsigned char* buffer, int wanted) {
    return static_cast<int>(static_cast<SpanSource*>(stream)->read(buffer, static_cast<std::size_t>(wanted)));
  };
  int error = 0;
  std::unique_ptr<OggOpusFile, OpusFileCloser> opus(
      op_open_callbacks(&source, &callbacks, nullptr, 0, &error));
  if (!opus)
    return;
  sampleRate = kOpusRate;
  blocks.setBlockLength(kOpusRate / kBlocksPerSecond);
  // Floats as the decoder gives them: op_read would add dither and noise shaping to each sample.
  std::vector<float> pcm(kOpusBufferSamples);
  // A hole (a lost or damaged page) is reported once and decoding goes on after it; many in a row
  // are a stream that holds nothing more.
  int holesInARow = 0;
  while (!blocks.full()) {
    int link = 0;
    const int frames = op_read_float(opus.get(), pcm.data(), static_cast<int>(pcm.size()), &link);
    if (frames == OP_HOLE && ++holesInARow < 16)
      continue;
    if (frames <= 0)
      break;
    holesInARow = 0;
    const int channels = std::max(1, op_channel_count(opus.get(), link));
    for (int frame = 0; frame < frames; ++frame) {
      int loudest = 0;
      for (int channel = 0; channel < channels; ++channel) {
        const float value =
            std::clamp(pcm[static_cast<std::size_t>(frame * channels + channel)], -1.0f, 1.0f);
        const int sample = static_cast<int>(value * 32767.0f);
        loudest = std::abs(sample) > std::abs(loudest) ? sample : loudest;
      }
      blocks.add(loudest);
    }
  }
}

struct FlacReading {
  SpanSource source;
  PeakBlocks* blocks;
  int sampleRate = 0;
};

FLAC__StreamDecoderReadStatus readFlacBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                            void* client) {
  auto* reading = static_cast<FlacReading*>(client);
  *bytes = reading->source.read(buffer, *bytes);
  return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                     : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus writeFlacFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const channels[], void* client) {
  auto* reading = static_cast<FlacReading*>(client);
  PeakBlocks& blocks = *reading->blocks;
  if (reading->sampleRate <= 0) {
    // A stream without its information block: the first frame's rate.
    if (frame->header.sample_rate == 0)
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    reading->sampleRate = static_cast<int>(frame->header.sample_rate);
    blocks.setBlockLength(reading->sampleRate / kBlocksPerSecond);
  }
  if (blocks.full())
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  // Samples of any width, scaled to 16 bits.
  const int shift = static_cast<int>(frame->header.bits_per_sample) - 16;
  for (unsigned i = 0; i < frame->header.blocksize; ++i) {
    int loudest = 0;
    for (unsigned channel = 0; channel < frame->header.channels; ++channel) {
      const FLAC__int32 raw = channels[channel][i];
      const int sample =
          static_cast<int>(shift >= 0 ? raw / (FLAC__int32{1} << shift) : raw * (FLAC__int32{1} << -shift));
      loudest = std::abs(sample) > std::abs(loudest) ? sample : loudest;
    }
    blocks.add(std::clamp(loudest, -32768, 32767));
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void readFlacInformation(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client) {
  auto* reading = static_cast<FlacReading*>(client);
  if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || reading->sampleRate > 0 ||
      metadata->data.stream_info.sample_rate == 0)
    return;
  reading->sampleRate = static_cast<int>(metadata->data.stream_info.sample_rate);
  reading->blocks->setBlockLength(reading->sampleRate / kBlocksPerSecond);
}

// Damaged frames are skipped (libFLAC looks for the next one); the trailer is never reached.
void ignoreFlacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

struct FlacDecoderDeleter {
  void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

void readFlacPeaks(FileHandle& file, const WaveformReader::AudioSpan& span, PeakBlocks& blocks,
                   int& sampleRate) {
  std::unique_ptr<FLAC__StreamDecoder, FlacDecoderDeleter> decoder(FLAC__stream_decoder_new());
  if (!decoder)
    return;
  FlacReading reading{SpanSource{&file, span.begin, span.end}, &blocks};
  if (FLAC__stream_decoder_init_stream(decoder.get(), readFlacBytes, nullptr, nullptr, nullptr, nullptr,
                                       writeFlacFrame, readFlacInformation, ignoreFlacError,
                                       &reading) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return;
  FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
  FLAC__stream_decoder_finish(decoder.get());
  sampleRate = reading.sampleRate;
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
  span = AudioSpan{};
  span.end = limit;
  if (looksLikeOggOpus(file, limit)) {
    span.coding = Coding::Opus;
    return span;
  }
  if (looksLikeFlac(file, limit)) {
    span.coding = Coding::Flac;
    return span;
  }
  if (looksLikeMp3(file, limit)) {
    span.coding = Coding::Mp3;
    return span;
  }
  fail(failure, Failure::UnknownFormat);
  return std::nullopt;
}

// Decodes the span into blocks; false, with failure set, when the file cannot be read or gave no audio.
static bool decodePeaks(const std::string& path, const AudioSpan& span, PeakBlocks& blocks, int& sampleRate,
                        Failure* failure) {
  FileHandle file = FileHandle::openRead(path);
  if (!file.isOpen()) {
    fail(failure, Failure::CannotOpen);
    return false;
  }
  sampleRate = span.sampleRate;
  switch (span.coding) {
  case Coding::Wav:
    if (!readWavPeaks(file, span, blocks)) {
      fail(failure, Failure::CannotOpen);
      return false;
    }
    break;
  case Coding::Mp3:
    readMp3Peaks(file, span, blocks, sampleRate);
    break;
  case Coding::Opus:
    readOpusPeaks(file, span, blocks, sampleRate);
    break;
  case Coding::Flac:
    readFlacPeaks(file, span, blocks, sampleRate);
    break;
  }
  if (blocks.frames() == 0 || sampleRate <= 0) {
    fail(failure, Failure::NoAudio);
    return false;
  }
  return true;
}

bool beginsWithAudio(const std::string& path, const AudioSpan& span, Failure* failure) {
  AudioSpan start = span;
  start.end = std::min(span.end, span.begin + kProbeBytes);
  PeakBlocks blocks(1);
  int sampleRate = 0;
  return decodePeaks(path, start, blocks, sampleRate, failure);
}

std::optional<Waveform> read(const std::string& path, Failure* failure, std::size_t peakCount) {
  const std::optional<AudioSpan> span = audioSpan(path, failure);
  if (!span)
    return std::nullopt;
  PeakBlocks blocks;
  int sampleRate = 0;
  if (!decodePeaks(path, *span, blocks, sampleRate, failure))
    return std::nullopt;
  Waveform waveform;
  waveform.durationMs = blocks.frames() * 1000 / sampleRate;
  waveform.peaks = blocks.slices(peakCount);
  return waveform;
}

} // namespace WaveformReader
