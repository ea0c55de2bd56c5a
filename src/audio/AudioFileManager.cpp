#include "audio/AudioFileManager.h"

#include "audio/CaptureInput.h"
#include "audio/ChunkPairReader.h"
#include "audio/FileHandle.h"
#include "audio/OutputFile.h"
#include "audio/RecordTrailer.h"
#include "audio/SampleMath.h"
#include "audio/WavLayout.h"
#include "util/Utf8Text.h"

#include <lame/lame.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace TrailerLayout;

namespace {
constexpr auto kTrailerSize = static_cast<off_t>(kSize);

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void writeLe32(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void writeLe16(std::uint8_t* bytes, std::uint16_t value) {
  bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint32_t clampToUInt32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFULL));
}

// The header of a finished 16 kHz 16-bit file, computed from the samples written, never copied
// from a capture whose header may be unfinished or wrong.
void putHeader(std::uint8_t* header, std::uint16_t channels, std::uint64_t dataBytes) {
  using namespace WavLayout;
  std::fill_n(header, kHeaderSize, std::uint8_t{0});
  std::memcpy(header, "RIFF", 4);
  writeLe32(header + kRiffSizeOffset, clampToUInt32(dataBytes + kRiffSizeOverData));
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  writeLe32(header + 16, 18); // format chunk with an empty extension: 46 bytes in all
  writeLe16(header + 20, 1);  // PCM
  writeLe16(header + kChannelsOffset, channels);
  writeLe32(header + kSampleRateOffset, kCaptureSampleRate);
  writeLe32(header + kByteRateOffset, kCaptureSampleRate * kBytesPerSample * channels);
  writeLe16(header + kBlockAlignOffset, static_cast<std::uint16_t>(kBytesPerSample * channels));
  writeLe16(header + 34, 16);
  std::memcpy(header + 38, "data", 4);
  writeLe32(header + kDataSizeOffset, clampToUInt32(dataBytes));
}

// Moves a finished output into place and reports where it went.
bool place(OutputFile& output, std::string* placedPath) {
  const std::string placed = output.place();
  if (placedPath)
    *placedPath = placed;
  return !placed.empty();
}
} // namespace

bool AudioFileManager::addRecordHeader(const std::string& path, const TrailerBytes& trailer) {
  const bool existed = fileExists(path);
  FileHandle file = FileHandle::openAppend(path);
  if (!file.isOpen())
    return false;
  const off_t before = file.size();
  if (before >= 0 && file.writeAll(trailer.data(), trailer.size()) && file.close())
    return true;
  // Leave the file as it was: without a half trailer that a reader could take for a record.
  if (!existed) {
    file.close();
    ::unlink(path.c_str());
  } else if (before >= 0) {
    if (!file.isOpen())
      file = FileHandle::openReadWrite(path);
    if (file.isOpen())
      file.truncate(before);
  }
  return false;
}

std::optional<TrailerBytes> AudioFileManager::readTrailer(const std::string& path) {
  FileHandle file = FileHandle::openRead(path);
  if (!file.isOpen())
    return std::nullopt;
  const off_t size = file.size();
  if (size < kTrailerSize)
    return std::nullopt;
  TrailerBytes trailer{};
  if (file.preadFull(trailer.data(), trailer.size(), size - kTrailerSize) != kTrailerSize)
    return std::nullopt;
  if (!RecordTrailer::isValid(trailer))
    return std::nullopt;
  return trailer;
}

std::optional<RecordInfo> AudioFileManager::readRecordFile(const std::string& path) {
  const std::optional<TrailerBytes> trailer = readTrailer(path);
  if (!trailer)
    return std::nullopt;
  return RecordTrailer::toRecord(*trailer, path);
}

bool AudioFileManager::rewriteTrailer(const std::string& path,
                                      const std::function<void(TrailerBytes&)>& change) {
  FileHandle file = FileHandle::openReadWrite(path);
  if (!file.isOpen())
    return false;
  const off_t size = file.size();
  if (size < kTrailerSize)
    return false;
  const off_t offset = size - kTrailerSize;
  TrailerBytes trailer{};
  if (file.preadFull(trailer.data(), trailer.size(), offset) != kTrailerSize)
    return false;
  // Only a recording's own trailer is rewritten: 813 bytes over the end of any other file would
  // corrupt it.
  if (!RecordTrailer::isValid(trailer))
    return false;
  change(trailer);
  if (!file.pwriteAll(trailer.data(), trailer.size(), offset))
    return false;
  return file.close();
}

bool AudioFileManager::modifyRecordHeader_remark(const std::string& path, const std::string& remark) {
  const std::optional<std::string> kept = Utf8Text::cutToUtf16Units(remark, kRemarkMaxUtf16Units);
  if (!kept)
    return false;
  return rewriteTrailer(path, [&](TrailerBytes& trailer) {
    // The whole field is cleared first, so a shorter remark leaves none of the old one readable.
    RecordTrailer::writeText(trailer, kRemarkOffset, kRemarkSize, *kept);
  });
}

bool AudioFileManager::modifyRecordHeader_flag(const std::string& path, std::uint64_t flag) {
  return rewriteTrailer(
      path, [&](TrailerBytes& trailer) { RecordTrailer::writeUInt64(trailer, kFlagOffset, flag); });
}

bool AudioFileManager::mix2Wav(const std::string& firstPath, const std::string& secondPath,
                               const std::string& outputPath, const TrailerBytes& trailer,
                               std::string* placedPath) {
  return mix(firstPath, secondPath, outputPath, trailer, false, placedPath);
}

bool AudioFileManager::mix2Wav_2Channel(const std::string& firstPath, const std::string& secondPath,
                                        const std::string& outputPath, const TrailerBytes& trailer,
                                        std::string* placedPath) {
  return mix(firstPath, secondPath, outputPath, trailer, true, placedPath);
}

bool AudioFileManager::mix(const std::string& firstPath, const std::string& secondPath,
                           const std::string& outputPath, const TrailerBytes& trailer, bool twoChannels,
                           std::string* placedPath) {
  using namespace WavLayout;
  if (placedPath)
    placedPath->clear();
  // Both inputs are opened before the output is touched, so a side that cannot be read leaves no output.
  CaptureInput first(firstPath);
  if (!first.isOpen())
    return false;
  CaptureInput second(secondPath);
  if (!second.isOpen())
    return false;

  OutputFile output(outputPath);
  std::uint8_t header[kHeaderSize];
  putHeader(header, 1, 0);
  if (!output.isOpen() || !output.file().writeAll(header, kHeaderSize))
    return false;

  std::vector<std::uint8_t> outBuffer(twoChannels ? 2 * kStreamBufferBytes : kStreamBufferBytes);
  std::uint64_t dataBytes = 0;
  ChunkPairReader reader(first, second, kStreamBufferBytes / kBytesPerSample);
  for (;;) {
    const ChunkPairReader::Chunk chunk = reader.next();
    if (chunk.failed)
      return false;
    if (chunk.samples == 0)
      break;
    std::uint8_t* out = outBuffer.data();
    if (twoChannels)
      SampleMath::interleave(chunk.first, chunk.second, out, chunk.samples);
    else
      SampleMath::mixSaturating(chunk.first, chunk.second, out, chunk.samples);
    reader.release();
    const std::size_t outBytes = chunk.samples * kBytesPerSample * (twoChannels ? 2 : 1);
    if (!output.file().writeAll(out, outBytes))
      return false;
    dataBytes += outBytes;
  }

  if (!output.file().writeAll(trailer.data(), trailer.size()))
    return false;
  putHeader(header, twoChannels ? 2 : 1, dataBytes);
  if (!output.file().pwriteAll(header, kHeaderSize, 0))
    return false;
  return place(output, placedPath);
}

bool AudioFileManager::copyCaptureWav(const std::string& capturePath, const std::string& outputPath,
                                      const TrailerBytes& trailer, std::string* placedPath) {
  using namespace WavLayout;
  if (placedPath)
    placedPath->clear();
  CaptureInput capture(capturePath);
  if (!capture.isOpen())
    return false;
  OutputFile output(outputPath);
  std::uint8_t header[kHeaderSize];
  putHeader(header, 1, 0);
  if (!output.isOpen() || !output.file().writeAll(header, kHeaderSize))
    return false;
  std::vector<std::uint8_t> buffer(kStreamBufferBytes);
  const std::size_t chunkSamples = kStreamBufferBytes / kBytesPerSample;
  std::uint64_t dataBytes = 0;
  for (;;) {
    const ssize_t samples = capture.read(buffer.data(), chunkSamples);
    if (samples < 0)
      return false;
    const std::size_t bytes = static_cast<std::size_t>(samples) * kBytesPerSample;
    if (!output.file().writeAll(buffer.data(), bytes))
      return false;
    dataBytes += bytes;
    if (static_cast<std::size_t>(samples) < chunkSamples)
      break;
  }
  putHeader(header, 1, dataBytes);
  if (!output.file().writeAll(trailer.data(), trailer.size()) ||
      !output.file().pwriteAll(header, kHeaderSize, 0))
    return false;
  return place(output, placedPath);
}

bool AudioFileManager::audio_PCMtoMP3(const std::string& wavPath, const std::string& mp3Path,
                                      const TrailerBytes& trailer, int layoutKind, std::string* placedPath) {
  using namespace WavLayout;
  if (placedPath)
    placedPath->clear();
  if (layoutKind != 1 && layoutKind != 2)
    return false;
  const int channels = layoutKind;
  // One channel comes from a capture or a mono mix, read and converted as any capture is; two from
  // the two-channel mix made just before.
  std::optional<CaptureInput> capture;
  FileHandle input;
  std::uint64_t remaining = 0;
  if (channels == 1) {
    capture.emplace(wavPath);
    if (!capture->isOpen())
      return false;
  } else {
    input = FileHandle::openRead(wavPath);
    if (!input.isOpen())
      return false;
    // A trailer that ends the input (a mixed recording carries one) is metadata, not audio.
    const off_t inputSize = input.size();
    if (inputSize < 0)
      return false;
    off_t dataEnd = inputSize;
    if (inputSize >= kTrailerSize) {
      TrailerBytes last{};
      if (input.preadFull(last.data(), last.size(), inputSize - kTrailerSize) != kTrailerSize)
        return false;
      if (RecordTrailer::isValid(last))
        dataEnd = inputSize - kTrailerSize;
    }
    const auto dataStart = static_cast<off_t>(kHeaderSize);
    remaining = dataEnd > dataStart ? static_cast<std::uint64_t>(dataEnd - dataStart) : 0;
    if (!input.seek(dataStart))
      return false;
  }

  OutputFile output(mp3Path);
  if (!output.isOpen())
    return false;

  std::unique_ptr<lame_global_flags, decltype(&lame_close)> lame(lame_init(), &lame_close);
  if (!lame)
    return false;
  // Every sample goes in at the capture's true rate; for one channel the encoder's own low-pass
  // resampler brings it to 8 kHz, so nothing above 4 kHz folds back into the band.
  lame_set_in_samplerate(lame.get(), kCaptureSampleRate);
  if (channels == 1)
    lame_set_out_samplerate(lame.get(), kCaptureSampleRate / 2);
  lame_set_brate(lame.get(), 16); // no effect in VBR mode; kept as configured
  lame_set_num_channels(lame.get(), channels);
  lame_set_mode(lame.get(), channels == 1 ? MONO : STEREO);
  lame_set_VBR(lame.get(), vbr_mtrh);
  lame_set_quality(lame.get(), 0);
  if (lame_init_params(lame.get()) < 0)
    return false;

  const std::size_t unitBytes = kBytesPerSample * static_cast<std::size_t>(channels);
  const std::size_t unitsPerChunk = kStreamBufferBytes / unitBytes;
  std::vector<std::uint8_t> inBytes(unitsPerChunk * unitBytes);
  std::vector<std::int16_t> pcm(unitsPerChunk * static_cast<std::size_t>(channels));
  // The encoder's documented worst case: 1.25 * samples + 7200 bytes.
  std::vector<unsigned char> mp3(unitsPerChunk * 5 / 4 + 7200);
  const int mp3Size = static_cast<int>(mp3.size());

  // Units (one sample per channel) of the next chunk; fewer than a chunk only at the end.
  const auto readUnits = [&]() -> ssize_t {
    if (capture)
      return capture->read(inBytes.data(), unitsPerChunk);
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining / unitBytes, unitsPerChunk) * unitBytes);
    const ssize_t got = input.readFull(inBytes.data(), want);
    if (got < 0)
      return -1;
    remaining -= static_cast<std::uint64_t>(got);
    return got / static_cast<ssize_t>(unitBytes);
  };
  for (;;) {
    const ssize_t got = readUnits();
    if (got < 0)
      return false;
    const auto units = static_cast<std::size_t>(got);
    if (units == 0)
      break;
    SampleMath::toNative(inBytes.data(), pcm.data(), units * static_cast<std::size_t>(channels));
    const int written = channels == 1
                            ? lame_encode_buffer(lame.get(), pcm.data(), pcm.data(), static_cast<int>(units),
                                                 mp3.data(), mp3Size)
                            : lame_encode_buffer_interleaved(lame.get(), pcm.data(), static_cast<int>(units),
                                                             mp3.data(), mp3Size);
    if (written < 0 || !output.file().writeAll(mp3.data(), static_cast<std::size_t>(written)))
      return false;
    if (units < unitsPerChunk)
      break;
  }
  const int flushed = lame_encode_flush(lame.get(), mp3.data(), mp3Size);
  if (flushed < 0 || !output.file().writeAll(mp3.data(), static_cast<std::size_t>(flushed)))
    return false;
  lame.reset();
  if (!output.file().writeAll(trailer.data(), trailer.size()))
    return false;
  return place(output, placedPath);
}
