#include "audio/Mp3Encoder.h"

#include "audio/CaptureInput.h"
#include "audio/OutputFile.h"
#include "audio/RecordTrailer.h"
#include "audio/SampleMath.h"
#include "audio/WavLayout.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstring>
#include <optional>

using namespace TrailerLayout;

namespace {
constexpr auto kTrailerSize = static_cast<off_t>(kSize);
// Units handed to LAME at a time; the output buffer is sized for them.
constexpr std::size_t kUnitsPerCall = WavLayout::kStreamBufferBytes / WavLayout::kBytesPerSample;

// The info frame as LAME lays it out: "Xing" or "Info" a few bytes into the frame (after the side
// information), then flags, frame count, byte count, table of contents and quality; LAME's own part
// ends with a CRC-16 over the frame up to it.
constexpr std::size_t kInfoBytesField = 12;
constexpr std::size_t kInfoCrcField = 154;
constexpr std::size_t kInfoSearchLimit = 48;

std::uint16_t crc16(const unsigned char* data, std::size_t size) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ data[i]);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

void putBigEndian(unsigned char* out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out[i] = static_cast<unsigned char>(value >> (8 * (bytes - 1 - i)));
}

// The info frame's byte count is the file's length; LAME knows only the stream. A player that finds
// the file longer than the count by more than a sixteenth (a short call's trailer is that much)
// takes the file for two streams run together and throws the frame count away.
bool countBytesAfterStream(unsigned char* frame, std::size_t size, std::uint64_t fileBytes) {
  for (std::size_t at = 4; at + 4 <= std::min(size, kInfoSearchLimit); ++at) {
    if (std::memcmp(frame + at, "Xing", 4) != 0 && std::memcmp(frame + at, "Info", 4) != 0)
      continue;
    if (at + kInfoCrcField + 2 > size)
      return false;
    putBigEndian(frame + at + kInfoBytesField,
                 static_cast<std::uint32_t>(std::min<std::uint64_t>(fileBytes, 0xFFFFFFFFULL)), 4);
    putBigEndian(frame + at + kInfoCrcField, crc16(frame, at + kInfoCrcField), 2);
    return true;
  }
  return false;
}
} // namespace

Mp3Encoder::Mp3Encoder(int channels) {
  using namespace WavLayout;
  if (channels != 1 && channels != 2)
    return;
  lame_global_flags* lame = lame_init();
  if (!lame)
    return;
  // Every sample goes in at the capture's true rate; for one channel the encoder's own low-pass
  // resampler brings it to 8 kHz, so nothing above 4 kHz folds back into the band.
  lame_set_in_samplerate(lame, kCaptureSampleRate);
  if (channels == 1)
    lame_set_out_samplerate(lame, kCaptureSampleRate / 2);
  lame_set_brate(lame, 16); // no effect in VBR mode; kept as configured
  lame_set_num_channels(lame, channels);
  lame_set_mode(lame, channels == 1 ? MONO : STEREO);
  lame_set_VBR(lame, vbr_mtrh);
  lame_set_quality(lame, 0);
  lame_set_bWriteVbrTag(lame, 1);
  if (lame_init_params(lame) < 0) {
    lame_close(lame);
    return;
  }
  m_lame = lame;
  m_channels = channels;
  m_pcm.resize(kUnitsPerCall * static_cast<std::size_t>(channels));
  // The encoder's documented worst case: 1.25 * samples + 7200 bytes.
  m_mp3.resize(kUnitsPerCall * 5 / 4 + 7200);
}

Mp3Encoder::~Mp3Encoder() {
  if (m_lame)
    lame_close(m_lame);
}

bool Mp3Encoder::encode(const std::uint8_t* samples, std::size_t units, FileHandle& out) {
  if (!m_lame || m_finished)
    return false;
  const std::size_t unitBytes = WavLayout::kBytesPerSample * static_cast<std::size_t>(m_channels);
  const int mp3Size = static_cast<int>(m_mp3.size());
  while (units > 0) {
    const std::size_t now = std::min(units, kUnitsPerCall);
    SampleMath::toNative(samples, m_pcm.data(), now * static_cast<std::size_t>(m_channels));
    const int written = m_channels == 1
                            ? lame_encode_buffer(m_lame, m_pcm.data(), m_pcm.data(), static_cast<int>(now),
                                                 m_mp3.data(), mp3Size)
                            : lame_encode_buffer_interleaved(m_lame, m_pcm.data(), static_cast<int>(now),
                                                             m_mp3.data(), mp3Size);
    if (written < 0 || !out.writeAll(m_mp3.data(), static_cast<std::size_t>(written)))
      return false;
    samples += now * unitBytes;
    units -= now;
  }
  return true;
}

bool Mp3Encoder::finish(FileHandle& out, off_t streamStart, std::size_t bytesAfterStream) {
  if (!m_lame || m_finished)
    return false;
  m_finished = true;
  const int flushed = lame_encode_flush(m_lame, m_mp3.data(), static_cast<int>(m_mp3.size()));
  if (flushed < 0 || !out.writeAll(m_mp3.data(), static_cast<std::size_t>(flushed)))
    return false;
  const std::size_t tagSize = lame_get_lametag_frame(m_lame, m_mp3.data(), m_mp3.size());
  const off_t streamEnd = out.size();
  if (tagSize == 0 || tagSize > m_mp3.size() || streamEnd < streamStart)
    return false;
  if (!countBytesAfterStream(m_mp3.data(), tagSize,
                             static_cast<std::uint64_t>(streamEnd - streamStart) + bytesAfterStream))
    return false;
  return out.pwriteAll(m_mp3.data(), tagSize, streamStart);
}

bool Mp3Encoder::audio_PCMtoMP3(const std::string& wavPath, const std::string& mp3Path,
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
  Mp3Encoder encoder(channels);
  if (!encoder.isOpen())
    return false;

  const std::size_t unitBytes = kBytesPerSample * static_cast<std::size_t>(channels);
  const std::size_t unitsPerChunk = kStreamBufferBytes / unitBytes;
  std::vector<std::uint8_t> inBytes(unitsPerChunk * unitBytes);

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
    if (!encoder.encode(inBytes.data(), units, output.file()))
      return false;
    if (units < unitsPerChunk)
      break;
  }
  if (!encoder.finish(output.file(), 0, trailer.size()) ||
      !output.file().writeAll(trailer.data(), trailer.size()))
    return false;
  return output.place(placedPath);
}
