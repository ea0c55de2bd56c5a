#include "audio/FlacEncoder.h"

#include "audio/EncoderInput.h"
#include "audio/OutputFile.h"
#include "audio/WavLayout.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
// The encoder writes the stream in order and, when it finishes, goes back to complete the
// information block at the start; the file ends where the furthest write ended.
struct Sink {
  FileHandle* file;
  FLAC__uint64 position = 0;
  FLAC__uint64 end = 0;
};

FLAC__StreamEncoderWriteStatus writeBytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                          uint32_t, uint32_t, void* clientData) {
  auto* sink = static_cast<Sink*>(clientData);
  if (!sink->file->pwriteAll(buffer, bytes, static_cast<off_t>(sink->position)))
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  sink->position += bytes;
  sink->end = std::max(sink->end, sink->position);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seekTo(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* clientData) {
  static_cast<Sink*>(clientData)->position = offset;
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tellPosition(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                           void* clientData) {
  *offset = static_cast<Sink*>(clientData)->position;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}
} // namespace

bool FlacEncoder::audio_PCMtoFLAC(const std::string& wavPath, const std::string& flacPath,
                                  const TrailerBytes& trailer, int layoutKind, std::string* placedPath) {
  if (placedPath)
    placedPath->clear();
  if (layoutKind != 1 && layoutKind != 2)
    return false;
  const int channels = layoutKind;
  EncoderInput input(wavPath, channels);
  if (!input.isOpen())
    return false;
  OutputFile output(flacPath);
  if (!output.isOpen())
    return false;

  std::unique_ptr<FLAC__StreamEncoder, decltype(&FLAC__stream_encoder_delete)> encoder(
      FLAC__stream_encoder_new(), &FLAC__stream_encoder_delete);
  if (!encoder)
    return false;
  FLAC__StreamEncoder* flac = encoder.get();
  if (!FLAC__stream_encoder_set_channels(flac, static_cast<uint32_t>(channels)) ||
      !FLAC__stream_encoder_set_bits_per_sample(flac, 16) ||
      !FLAC__stream_encoder_set_sample_rate(flac, WavLayout::kCaptureSampleRate) ||
      !FLAC__stream_encoder_set_compression_level(flac, kCompressionLevel))
    return false;
  Sink sink{&output.file()};
  if (FLAC__stream_encoder_init_stream(flac, writeBytes, seekTo, tellPosition, nullptr, &sink) !=
      FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    return false;

  std::vector<FLAC__int32> wide(EncoderInput::kFramesPerRead * static_cast<std::size_t>(channels));
  bool encoded = true;
  for (;;) {
    const ssize_t frames = input.read();
    if (frames < 0) {
      encoded = false;
      break;
    }
    const std::size_t count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
    std::copy(input.samples(), input.samples() + count, wide.begin());
    if (frames > 0 &&
        !FLAC__stream_encoder_process_interleaved(flac, wide.data(), static_cast<uint32_t>(frames))) {
      encoded = false;
      break;
    }
    if (static_cast<std::size_t>(frames) < EncoderInput::kFramesPerRead)
      break;
  }
  // Finishing also releases the encoder's work memory; its outcome counts only after a full encode.
  const bool finished = FLAC__stream_encoder_finish(flac) != 0;
  if (!encoded || !finished)
    return false;
  if (!output.file().pwriteAll(trailer.data(), trailer.size(), static_cast<off_t>(sink.end)))
    return false;
  return output.place(placedPath);
}
