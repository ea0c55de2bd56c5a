#include "audio/OggOpusEncoder.h"

#include "audio/EncoderInput.h"
#include "audio/OutputFile.h"
#include "audio/WavLayout.h"

#include <opus/opusenc.h>

#include <memory>

namespace {
struct Sink {
  FileHandle* file;
  bool failed = false;
};

int writePage(void* userData, const unsigned char* data, opus_int32 length) {
  auto* sink = static_cast<Sink*>(userData);
  if (length < 0 || !sink->file->writeAll(data, static_cast<std::size_t>(length)))
    sink->failed = true;
  return sink->failed ? 1 : 0;
}

// The output is closed when it is placed, after the trailer.
int keepOpen(void*) {
  return 0;
}
} // namespace

bool OggOpusEncoder::audio_PCMtoOpus(const std::string& wavPath, const std::string& opusPath,
                                     const TrailerBytes& trailer, int layoutKind, std::string* placedPath) {
  if (placedPath)
    placedPath->clear();
  if (layoutKind != 1 && layoutKind != 2)
    return false;
  const int channels = layoutKind;
  EncoderInput input(wavPath, channels);
  if (!input.isOpen())
    return false;
  OutputFile output(opusPath);
  if (!output.isOpen())
    return false;

  Sink sink{&output.file()};
  const OpusEncCallbacks callbacks{writePage, keepOpen};
  std::unique_ptr<OggOpusComments, decltype(&ope_comments_destroy)> comments(ope_comments_create(),
                                                                             &ope_comments_destroy);
  if (!comments)
    return false;
  int error = OPE_OK;
  std::unique_ptr<OggOpusEnc, decltype(&ope_encoder_destroy)> encoder(
      ope_encoder_create_callbacks(&callbacks, &sink, comments.get(), WavLayout::kCaptureSampleRate, channels,
                                   0, &error),
      &ope_encoder_destroy);
  if (!encoder || error != OPE_OK)
    return false;
  if (ope_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(channels == 1 ? kMonoBitRate : kStereoBitRate)) !=
          OPE_OK ||
      ope_encoder_ctl(encoder.get(), OPUS_SET_VBR(1)) != OPE_OK ||
      ope_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(kComplexity)) != OPE_OK ||
      ope_encoder_ctl(encoder.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)) != OPE_OK)
    return false;

  std::size_t written = 0;
  for (;;) {
    const ssize_t frames = input.read();
    if (frames < 0)
      return false;
    if (frames > 0 && ope_encoder_write(encoder.get(), input.samples(), static_cast<int>(frames)) != OPE_OK)
      return false;
    if (sink.failed)
      return false;
    written += static_cast<std::size_t>(frames);
    if (static_cast<std::size_t>(frames) < EncoderInput::kFramesPerRead)
      break;
  }
  // libopusenc 0.2 ends a stream without samples from memory it never set (an assertion or a broken
  // last page); one silent sample, a sixteen-thousandth of a second, gives it a proper end.
  const opus_int16 silence[2] = {0, 0};
  if (written == 0 && ope_encoder_write(encoder.get(), silence, 1) != OPE_OK)
    return false;
  if (ope_encoder_drain(encoder.get()) != OPE_OK || sink.failed)
    return false;
  encoder.reset();
  if (!output.file().writeAll(trailer.data(), trailer.size()))
    return false;
  return output.place(placedPath);
}
