#include "audio/Mp3Encoder.h"

#include "audio/CaptureInput.h"
#include "audio/FileHandle.h"
#include "audio/OutputFile.h"
#include "audio/RecordTrailer.h"
#include "audio/SampleMath.h"
#include "audio/WavLayout.h"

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
} // namespace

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
  return output.place(placedPath);
}
