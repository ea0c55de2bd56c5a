// The captures are whatever the client wrote: any length, any header. Both mixes must stream them
// without crashing and produce exactly the samples, header and trailer the layout asks for; a small
// share of the inputs is also encoded to MP3.
//
// Input: byte 0 bit 7 repeats the sample bytes up to 127 times (byte 0 bits 0-6) so the mix crosses
// its buffer size; byte 1 bit 0 asks for an MP3 encoding of the small outputs; bytes 2-3 (LE) split the
// rest into the microphone capture and the far-side capture.
#include "FuzzTempDir.h"
#include "audio/Mp3Encoder.h"
#include "audio/RecordTrailer.h"
#include "audio/TrailerFile.h"
#include "audio/WavLayout.h"
#include "audio/WavMixer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool condition) {
  if (!condition)
    std::abort();
}

std::vector<std::uint8_t> readAll(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  check(f != nullptr);
  std::uint8_t buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(f);
  return bytes;
}

std::int16_t sampleOf(const std::vector<std::uint8_t>& capture, std::size_t index) {
  const std::size_t at = WavLayout::kHeaderSize + 2 * index;
  if (at + 1 >= capture.size())
    return 0; // a far side that has ended is silent
  return static_cast<std::int16_t>(capture[at] | (capture[at + 1] << 8));
}

std::int16_t sampleAt(const std::vector<std::uint8_t>& file, std::size_t offset) {
  return static_cast<std::int16_t>(file[offset] | (file[offset + 1] << 8));
}

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The capture: the given header bytes, then the sample bytes repeated.
std::vector<std::uint8_t> capture(const std::uint8_t* data, std::size_t size, unsigned repeat) {
  std::vector<std::uint8_t> bytes(data, data + std::min(size, WavLayout::kHeaderSize));
  if (size > WavLayout::kHeaderSize) {
    for (unsigned i = 0; i < repeat; ++i)
      bytes.insert(bytes.end(), data + WavLayout::kHeaderSize, data + size);
  }
  return bytes;
}

// A recording given as input ends with its trailer, which the mixer leaves out of the audio.
std::vector<std::uint8_t> withoutTrailer(std::vector<std::uint8_t> c) {
  if (c.size() >= WavLayout::kHeaderSize + TrailerLayout::kSize) {
    TrailerBytes last{};
    std::copy(c.end() - static_cast<std::ptrdiff_t>(TrailerLayout::kSize), c.end(), last.begin());
    if (RecordTrailer::isValid(last))
      c.resize(c.size() - TrailerLayout::kSize);
  }
  return c;
}

bool endsWithTrailer(const std::vector<std::uint8_t>& file, const TrailerBytes& trailer) {
  return file.size() >= trailer.size() &&
         std::equal(trailer.begin(), trailer.end(), file.end() - static_cast<std::ptrdiff_t>(trailer.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzTempDir dir;
  if (size < 4)
    return 0;
  const unsigned repeat = (data[0] & 0x80) ? 1 + (data[0] & 0x7f) : 1;
  const bool encode = (data[1] & 1) != 0;
  const std::size_t rest = size - 4;
  const std::size_t split = std::min<std::size_t>(rest, data[2] | (data[3] << 8));
  const auto mic = capture(data + 4, split, repeat);
  const auto far = capture(data + 4 + split, rest - split, repeat);

  const std::string micPath = dir.file("c_me.wav");
  const std::string farPath = dir.file("c_part.wav");
  const std::string monoPath = dir.file("mono.wav");
  const std::string stereoPath = dir.file("stereo.wav");
  check(FuzzTempDir::write(micPath, mic.data(), mic.size()));
  check(FuzzTempDir::write(farPath, far.data(), far.size()));
  const TrailerBytes trailer = RecordTrailer::build("alice", "bob", 65, 1420070400.0);

  // A capture whose header names a format is read in that format (or refused); only the plain case
  // is checked sample by sample.
  const auto namesFormat = [](const std::vector<std::uint8_t>& c) {
    return c.size() >= WavLayout::kHeaderSize && std::memcmp(c.data(), "RIFF", 4) == 0 &&
           std::memcmp(c.data() + 8, "WAVE", 4) == 0 && std::memcmp(c.data() + 12, "fmt ", 4) == 0;
  };
  const bool mixed = WavMixer::mix2Wav(micPath, farPath, monoPath, trailer);
  if (namesFormat(mic) || namesFormat(far)) {
    if (mixed)
      std::remove(monoPath.c_str());
    return 0;
  }
  check(mixed);
  const auto micAudio = withoutTrailer(mic);
  const auto farAudio = withoutTrailer(far);
  const auto samplesIn = [](const std::vector<std::uint8_t>& c) {
    return c.size() > WavLayout::kHeaderSize ? (c.size() - WavLayout::kHeaderSize) / 2 : 0;
  };
  const std::size_t samples = std::max(samplesIn(micAudio), samplesIn(farAudio));
  const auto mono = readAll(monoPath);
  check(mono.size() == WavLayout::kHeaderSize + 2 * samples + trailer.size());
  check(le32(&mono[WavLayout::kDataSizeOffset]) == 2 * samples);
  for (std::size_t i = 0; i < samples; ++i) {
    const int sum = sampleOf(micAudio, i) + sampleOf(farAudio, i);
    check(sampleAt(mono, WavLayout::kHeaderSize + 2 * i) == std::clamp(sum, -32768, 32767));
  }
  check(endsWithTrailer(mono, trailer));

  check(WavMixer::mix2Wav_2Channel(micPath, farPath, stereoPath, trailer));
  const auto stereo = readAll(stereoPath);
  check(stereo.size() == WavLayout::kHeaderSize + 4 * samples + trailer.size());
  check(stereo[WavLayout::kChannelsOffset] == 2 && stereo[WavLayout::kChannelsOffset + 1] == 0);
  check(le32(&stereo[WavLayout::kDataSizeOffset]) == 4 * samples);
  check(le32(&stereo[WavLayout::kRiffSizeOffset]) == 4 * samples + WavLayout::kRiffSizeOverData);
  check(le32(&stereo[WavLayout::kSampleRateOffset]) == 16000);
  check(le32(&stereo[WavLayout::kByteRateOffset]) == 64000);
  for (std::size_t i = 0; i < samples; ++i) {
    check(sampleAt(stereo, WavLayout::kHeaderSize + 4 * i) == sampleOf(micAudio, i));
    check(sampleAt(stereo, WavLayout::kHeaderSize + 4 * i + 2) == sampleOf(farAudio, i));
  }
  check(endsWithTrailer(stereo, trailer));

  // The encoder is slow; only small outputs are encoded.
  if (encode && samples <= 2048) {
    const std::string mp3Path = dir.file("out.mp3");
    check(Mp3Encoder::audio_PCMtoMP3(monoPath, mp3Path, trailer, 1));
    check(endsWithTrailer(readAll(mp3Path), trailer));
    std::remove(mp3Path.c_str()); // outputs never replace a file
    check(Mp3Encoder::audio_PCMtoMP3(stereoPath, mp3Path, trailer, 2));
    check(endsWithTrailer(readAll(mp3Path), trailer));
    check(TrailerFile::readRecordFile(mp3Path).has_value());
    std::remove(mp3Path.c_str());
  }
  std::remove(monoPath.c_str());
  std::remove(stereoPath.c_str());
  return 0;
}
