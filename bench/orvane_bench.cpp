// orvane-bench: the recorder's audio operations, one per call, for timing against peer tools.
//   generate FILE SECONDS SEED      a capture: 46-byte header, 16 kHz mono, speech-like content
//   mix|stereo ME PART OUT          mono mix / two-channel file with a trailer
//   mp3|opus|flac IN OUT KIND       MP3 / Opus / FLAC encoding (kind 1 or 2) with a trailer
//   save ME PART FOLDER LAYOUT FORMAT   the whole save pipeline (layout mono|stereo|separate,
//                                   format wav|mp3|opus|flac); prints the peak resident memory
//   waveform FILE                   the waveform peaks of a recording (what the player draws)
#include "audio/FlacEncoder.h"
#include "audio/Mp3Encoder.h"
#include "audio/OggOpusEncoder.h"
#include "audio/RecordTrailer.h"
#include "audio/WavLayout.h"
#include "audio/WavMixer.h"
#include "events/EventCenter.h"
#include "library/WaveformReader.h"
#include "recording/SavePipeline.h"
#include "util/SystemInfo.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

const TrailerBytes kTrailer = RecordTrailer::build("bench.me", "bench.partner", 3600, 1420070400.0);

void put32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Voiced speech-like signal: a gliding fundamental with harmonics, syllable-rate loudness, pauses
// and a little noise, different for each seed.
int generate(const char* path, double seconds, int seed) {
  std::FILE* out = std::fopen(path, "wb");
  if (!out)
    return 1;
  const auto samples = static_cast<std::uint64_t>(seconds * 16000);
  unsigned char header[46] = {'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W', 'A', 'V', 'E',
                              'f', 'm', 't', ' ', 18, 0, 0, 0, 1,   0,   1,   0};
  put32(header + 4, static_cast<std::uint32_t>(samples * 2 + 38));
  put32(header + 24, 16000);
  put32(header + 28, 32000);
  header[32] = 2;
  header[34] = 16;
  std::memcpy(header + 38, "data", 4);
  put32(header + 42, static_cast<std::uint32_t>(samples * 2));
  std::fwrite(header, 1, sizeof header, out);
  std::vector<unsigned char> buffer;
  buffer.reserve(65536);
  double phase = 0;
  std::uint32_t noise = 12345u + static_cast<std::uint32_t>(seed);
  const double pi = 3.14159265358979323846;
  for (std::uint64_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double f0 = (seed ? 190.0 : 120.0) * (1.0 + 0.15 * std::sin(2 * pi * 0.7 * t + seed));
    phase += 2 * pi * f0 / 16000.0;
    const double syllable = std::max(0.0, std::sin(2 * pi * (4.0 + seed) * t * 0.5));
    const double talking = std::fmod(t + 3.0 * seed, 10.0) < 6.0 ? 1.0 : 0.05;
    double v = 0;
    for (int h = 1; h <= 6; ++h)
      v += std::sin(h * phase) / h;
    noise = noise * 1664525u + 1013904223u;
    const double hiss = (static_cast<double>(noise >> 16) / 32768.0 - 1.0) * 0.05;
    const double value = 9000.0 * talking * syllable * v + 9000.0 * hiss;
    const auto s = static_cast<std::int16_t>(std::max(-32768.0, std::min(32767.0, value)));
    const auto u = static_cast<std::uint16_t>(s);
    buffer.push_back(static_cast<unsigned char>(u & 0xFF));
    buffer.push_back(static_cast<unsigned char>(u >> 8));
    if (buffer.size() == 65536) {
      std::fwrite(buffer.data(), 1, buffer.size(), out);
      buffer.clear();
    }
  }
  std::fwrite(buffer.data(), 1, buffer.size(), out);
  return std::fclose(out) == 0 ? 0 : 1;
}

long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int save(const std::string& me, const std::string& part, const std::string& folder, const std::string& layout,
         const std::string& format) {
  EventCenter events;
  bool ok = true;
  EventObserver observer = events.addObserver("notify_SAVERECORDRESULT", [&](const EventPayload& p) {
    ok = ok && p.integer("result").value_or(0) == 1;
    std::printf("saved %s\n", p.text("filename").value_or("").c_str());
  });
  SaveRequest request;
  request.skypeid = "bench.me";
  request.partnerid = "bench.partner";
  request.duration = 3600;
  request.startdate = 1420070400.0;
  request.stamp = "bench";
  request.infilename = me;
  request.outfilename = part;
  request.options.recordFolder = folder + "/";
  request.options.mix2OneFile = layout != "separate";
  request.options.save2Channel = layout == "stereo";
  request.options.format = format == "mp3"    ? AudioFormat::Mp3
                           : format == "opus" ? AudioFormat::Opus
                           : format == "flac" ? AudioFormat::Flac
                                              : AudioFormat::Wav;
  SavePipeline(events).thd_doSaveRecordFile(request);
  std::printf("peak resident memory: %ld KiB\n", peakRssKiB());
  return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  const std::string op = argc > 1 ? argv[1] : "";
  if (op == "generate" && argc == 5)
    return generate(argv[2], std::atof(argv[3]), std::atoi(argv[4]));
  if (op == "mix" && argc == 5)
    return WavMixer::mix2Wav(argv[2], argv[3], argv[4], kTrailer) ? 0 : 1;
  if (op == "stereo" && argc == 5)
    return WavMixer::mix2Wav_2Channel(argv[2], argv[3], argv[4], kTrailer) ? 0 : 1;
  if (op == "mp3" && argc == 5)
    return Mp3Encoder::audio_PCMtoMP3(argv[2], argv[3], kTrailer, std::atoi(argv[4])) ? 0 : 1;
  if (op == "opus" && argc == 5)
    return OggOpusEncoder::audio_PCMtoOpus(argv[2], argv[3], kTrailer, std::atoi(argv[4])) ? 0 : 1;
  if (op == "flac" && argc == 5)
    return FlacEncoder::audio_PCMtoFLAC(argv[2], argv[3], kTrailer, std::atoi(argv[4])) ? 0 : 1;
  if (op == "save" && argc == 7)
    return save(argv[2], argv[3], argv[4], argv[5], argv[6]);
  if (op == "waveform" && argc == 3)
    return WaveformReader::read(argv[2]) ? 0 : 1;
  std::fprintf(stderr, "usage: orvane-bench generate|mix|stereo|mp3|opus|flac|save|waveform ...\n");
  return 2;
}
