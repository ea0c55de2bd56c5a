#include "audio/WavMixer.h"

#include "audio/CaptureInput.h"
#include "audio/ChunkPairReader.h"
#include "audio/FileHandle.h"
#include "audio/OutputFile.h"
#include "audio/SampleMath.h"
#include "audio/WavLayout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace TrailerLayout;

namespace {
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

} // namespace

void WavMixer::putHeader(std::uint8_t* header, std::uint16_t channels, std::uint64_t dataBytes) {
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

bool WavMixer::mix2Wav(const std::string& firstPath, const std::string& secondPath,
                       const std::string& outputPath, const TrailerBytes& trailer, std::string* placedPath) {
  return mix(firstPath, secondPath, outputPath, trailer, false, placedPath);
}

bool WavMixer::mix2Wav_2Channel(const std::string& firstPath, const std::string& secondPath,
                                const std::string& outputPath, const TrailerBytes& trailer,
                                std::string* placedPath) {
  return mix(firstPath, secondPath, outputPath, trailer, true, placedPath);
}

bool WavMixer::mix(const std::string& firstPath, const std::string& secondPath, const std::string& outputPath,
                   const TrailerBytes& trailer, bool twoChannels, std::string* placedPath) {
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
  return output.place(placedPath);
}

bool WavMixer::copyCaptureWav(const std::string& capturePath, const std::string& outputPath,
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
  return output.place(placedPath);
}
