#include "audio/FlacEncoder.h"
#include "audio/Mp3Encoder.h"
#include "audio/OggOpusEncoder.h"
#include "library/WaveformCache.h"
#include "library/WaveformReader.h"
#include "support/CaptureFiles.h"
#include "support/RecordFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

namespace {

constexpr int kRate = 16000;

// One second of silence and one of a loud 440 Hz tone, in the order asked for.
std::vector<std::int16_t> silenceAndTone(bool silenceFirst, double amplitude = 30000.0) {
  std::vector<std::int16_t> samples(2 * kRate, 0);
  const std::size_t toneStart = silenceFirst ? kRate : 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(kRate); ++i)
    samples[toneStart + i] = static_cast<std::int16_t>(amplitude * std::sin(2.0 * M_PI * 440.0 * i / kRate));
  return samples;
}

std::vector<std::uint8_t> withTrailer(std::vector<std::uint8_t> audio) {
  RecordFiles::Details details;
  details.remark = std::string(200, 'x'); // plenty of non-zero bytes that must not count as audio
  const TrailerBytes trailer = RecordFiles::trailer(details);
  audio.insert(audio.end(), trailer.begin(), trailer.end());
  return audio;
}

std::string writeWav(const TempDir& dir, const std::string& name, const std::vector<std::int16_t>& samples) {
  const std::string path = dir.file(name);
  CaptureFiles::writeFile(path, withTrailer(CaptureFiles::wav(samples, kRate)));
  return path;
}

using Coding = WaveformReader::Coding;

// A one-channel recording of the samples as the save writes it in that coding, trailer included.
std::string writeRecording(const TempDir& dir, const std::string& name, Coding coding,
                           const std::vector<std::int16_t>& samples) {
  if (coding == Coding::Wav)
    return writeWav(dir, name, samples);
  const std::string wav = dir.file(name + ".source.wav");
  CaptureFiles::writeFile(wav, CaptureFiles::wav(samples, kRate));
  RecordFiles::Details details;
  details.remark = std::string(200, 'x');
  const TrailerBytes trailer = RecordFiles::trailer(details);
  const std::string path = dir.file(name);
  bool encoded = false;
  if (coding == Coding::Mp3)
    encoded = Mp3Encoder::audio_PCMtoMP3(wav, path, trailer, 1);
  else if (coding == Coding::Opus)
    encoded = OggOpusEncoder::audio_PCMtoOpus(wav, path, trailer, 1);
  else
    encoded = FlacEncoder::audio_PCMtoFLAC(wav, path, trailer, 1);
  EXPECT_TRUE(encoded) << name;
  std::remove(wav.c_str());
  return path;
}

std::string writeMp3(const TempDir& dir, const std::string& name, const std::vector<std::int16_t>& samples) {
  return writeRecording(dir, name, Coding::Mp3, samples);
}

int loudestOf(const Waveform& waveform, double from, double to) {
  const auto first = waveform.peaks.begin() + static_cast<long>(from * waveform.peaks.size());
  const auto last = waveform.peaks.begin() + static_cast<long>(to * waveform.peaks.size());
  return *std::max_element(first, last);
}

int quietestOf(const Waveform& waveform, double from, double to) {
  const auto first = waveform.peaks.begin() + static_cast<long>(from * waveform.peaks.size());
  const auto last = waveform.peaks.begin() + static_cast<long>(to * waveform.peaks.size());
  return *std::min_element(first, last);
}

struct KnownSignalCase {
  const char* name;
  Coding coding;
  const char* extension;
  bool silenceFirst;
  std::int64_t durationToleranceMs; // MP3 adds the encoder's delay and padding
  int silenceAtMost;                // lossy codings leave a little ringing beside the tone
};

class WaveformKnownSignal : public ::testing::TestWithParam<KnownSignalCase> {};

TEST_P(WaveformKnownSignal, PeaksFollowTheSignalAndTheTrailerAddsNothing) {
  const KnownSignalCase& c = GetParam();
  TempDir dir;
  const auto samples = silenceAndTone(c.silenceFirst);
  const std::string path = writeRecording(dir, std::string("call.") + c.extension, c.coding, samples);
  const auto span = WaveformReader::audioSpan(path);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->coding, c.coding);
  EXPECT_TRUE(WaveformReader::beginsWithAudio(path, *span));

  WaveformReader::Failure failure{};
  const std::optional<Waveform> waveform = WaveformReader::read(path, &failure, 200);
  ASSERT_TRUE(waveform);
  ASSERT_EQ(waveform->peaks.size(), 200u);
  EXPECT_NEAR(static_cast<double>(waveform->durationMs), 2000.0, static_cast<double>(c.durationToleranceMs));
  // The trailer's 813 bytes read as samples would add a loud last slice after the silence.
  // The windows leave room for an MP3's leading encoder delay.
  const double silentFrom = c.silenceFirst ? 0.0 : 0.6;
  const double loudFrom = c.silenceFirst ? 0.6 : 0.1;
  EXPECT_LE(loudestOf(*waveform, silentFrom, silentFrom + 0.4), c.silenceAtMost);
  EXPECT_GE(quietestOf(*waveform, loudFrom, loudFrom + 0.3), 200);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, WaveformKnownSignal,
    ::testing::Values(KnownSignalCase{"WavSilenceThenTone", Coding::Wav, "wav", true, 0, 0},
                      KnownSignalCase{"WavToneThenSilence", Coding::Wav, "wav", false, 0, 0},
                      KnownSignalCase{"Mp3SilenceThenTone", Coding::Mp3, "mp3", true, 300, 8},
                      KnownSignalCase{"Mp3ToneThenSilence", Coding::Mp3, "mp3", false, 300, 8},
                      // Opus and FLAC keep the exact length.
                      KnownSignalCase{"OpusSilenceThenTone", Coding::Opus, "opus", true, 0, 8},
                      KnownSignalCase{"OpusToneThenSilence", Coding::Opus, "opus", false, 0, 8},
                      KnownSignalCase{"FlacSilenceThenTone", Coding::Flac, "flac", true, 0, 0},
                      KnownSignalCase{"FlacToneThenSilence", Coding::Flac, "FLAC", false, 0, 0}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(WaveformReader, WavAudioSpanEndsAtTheDataChunkNotAtTheTrailer) {
  TempDir dir;
  const std::string path = writeWav(dir, "call.wav", std::vector<std::int16_t>(1000, 5));
  const auto span = WaveformReader::audioSpan(path);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->coding, Coding::Wav);
  EXPECT_EQ(span->begin, 46u);
  EXPECT_EQ(span->end, 46u + 2000u);
  EXPECT_EQ(span->channels, 1);
  EXPECT_EQ(span->sampleRate, kRate);
}

TEST(WaveformReader, Mp3AudioSpanEndsBeforeTheTrailer) {
  TempDir dir;
  const std::string path = writeMp3(dir, "call.mp3", silenceAndTone(true));
  const auto span = WaveformReader::audioSpan(path);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->coding, Coding::Mp3);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(span->end, static_cast<std::uint64_t>(info.st_size) - TrailerLayout::kSize);
}

// The bytes of an encoded recording before its first audio: Ogg pages up to the Opus tags, FLAC's
// metadata blocks.
std::vector<std::uint8_t> headersOf(const std::vector<std::uint8_t>& bytes, Coding coding) {
  std::size_t end = 0;
  if (coding == Coding::Opus) {
    for (int page = 0; page < 2 && end + 27 <= bytes.size(); ++page) {
      const std::size_t segments = bytes[end + 26];
      std::size_t body = 0;
      for (std::size_t i = 0; i < segments; ++i)
        body += bytes[end + 27 + i];
      end += 27 + segments + body;
    }
  } else {
    end = 4;
    bool last = false;
    while (!last && end + 4 <= bytes.size()) {
      last = (bytes[end] & 0x80) != 0;
      end += 4 + (static_cast<std::size_t>(bytes[end + 1]) << 16 |
                  static_cast<std::size_t>(bytes[end + 2]) << 8 | bytes[end + 3]);
    }
  }
  return {bytes.begin(), bytes.begin() + static_cast<long>(std::min(end, bytes.size()))};
}

std::vector<std::uint8_t> joined(std::vector<std::uint8_t> first, const std::vector<std::uint8_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(WaveformReader, DamagedFilesGiveAReasonAndNoWaveform) {
  TempDir dir;
  std::mt19937 random(7);
  std::vector<std::uint8_t> garbage(200000);
  for (auto& byte : garbage)
    byte = static_cast<std::uint8_t>(random());
  // Frame syncs followed by noise: an MP3 decoder's worst input.
  std::vector<std::uint8_t> falseMp3 = garbage;
  for (std::size_t i = 0; i + 1 < falseMp3.size(); i += 417) {
    falseMp3[i] = 0xFF;
    falseMp3[i + 1] = 0xF3;
  }
  // FLAC frame syncs followed by noise.
  std::vector<std::uint8_t> falseFlacFrames = garbage;
  for (std::size_t i = 0; i + 1 < falseFlacFrames.size(); i += 301) {
    falseFlacFrames[i] = 0xFF;
    falseFlacFrames[i + 1] = 0xF8;
  }
  CaptureFiles::writeFile(dir.file("empty.wav"), {});
  CaptureFiles::writeFile(dir.file("garbage.mp3"), garbage);
  CaptureFiles::writeFile(dir.file("syncs.mp3"), falseMp3);
  CaptureFiles::writeFile(dir.file("header-only.wav"), withTrailer(CaptureFiles::header(kRate, 0)));
  CaptureFiles::writeFile(dir.file("trailer-only.mp3"), withTrailer({}));
  ::mkdir(dir.file("folder.wav").c_str(), 0700);
  for (const auto& [coding, extension] : {std::pair{Coding::Opus, "opus"}, std::pair{Coding::Flac, "flac"}}) {
    const std::string whole =
        writeRecording(dir, std::string("whole.") + extension, coding, silenceAndTone(true));
    const std::vector<std::uint8_t> headers = headersOf(CaptureFiles::readFile(whole), coding);
    ASSERT_GT(headers.size(), 40u);
    CaptureFiles::writeFile(dir.file(std::string("headers-only.") + extension), withTrailer(headers));
    CaptureFiles::writeFile(dir.file(std::string("magic-only.") + extension),
                            withTrailer({headers.begin(), headers.begin() + 8}));
    CaptureFiles::writeFile(dir.file(std::string("noise.") + extension),
                            withTrailer(joined(headers, coding == Coding::Flac ? falseFlacFrames : garbage)));
  }
  CaptureFiles::writeFile(dir.file("garbage.opus"), garbage);
  CaptureFiles::writeFile(dir.file("garbage.flac"), garbage);

  struct Case {
    const char* name;
    std::vector<WaveformReader::Failure> allowed;
    bool mayDecode; // noise that may happen to decode: then it is audio of some length, never a crash
  };
  using F = WaveformReader::Failure;
  const Case cases[] = {
      {"missing.wav", {F::CannotOpen}, false},
      {"folder.wav", {F::CannotOpen}, false},
      {"empty.wav", {F::UnknownFormat}, false},
      {"garbage.mp3", {F::UnknownFormat}, false},
      {"syncs.mp3", {F::NoAudio, F::UnknownFormat}, true},
      {"header-only.wav", {F::NoAudio}, false},
      {"trailer-only.mp3", {F::UnknownFormat}, false},
      {"garbage.opus", {F::UnknownFormat}, false},
      {"garbage.flac", {F::UnknownFormat}, false},
      {"headers-only.opus", {F::NoAudio}, false},
      {"headers-only.flac", {F::NoAudio}, false},
      {"magic-only.opus", {F::UnknownFormat}, false},
      {"magic-only.flac", {F::NoAudio}, false},
      {"noise.opus", {F::NoAudio}, false},
      {"noise.flac", {F::NoAudio}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    F failure = F::CannotOpen;
    bool failureSet = false;
    for (F start : {F::CannotOpen, F::NoAudio}) {
      failure = start;
      const auto waveform = WaveformReader::read(dir.file(c.name), &failure);
      if (c.mayDecode && waveform) {
        EXPECT_GT(waveform->durationMs, 0);
        failureSet = true;
        break;
      }
      EXPECT_FALSE(waveform);
      failureSet = std::find(c.allowed.begin(), c.allowed.end(), failure) != c.allowed.end();
      // What gives no waveform is never handed to the player either.
      if (const auto span = WaveformReader::audioSpan(dir.file(c.name))) {
        EXPECT_FALSE(WaveformReader::beginsWithAudio(dir.file(c.name), *span));
      }
      if (!failureSet)
        break;
    }
    EXPECT_TRUE(failureSet);
  }
}

TEST(WaveformReader, TruncatedRecordingsGiveTheAudioThatIsThere) {
  TempDir dir;
  const auto samples = silenceAndTone(true);
  // Half the data of a header that announces two seconds, no trailer: a copy cut short.
  std::vector<std::uint8_t> wav = CaptureFiles::wav(samples, kRate);
  wav.resize(46 + samples.size());
  CaptureFiles::writeFile(dir.file("cut.wav"), wav);
  const auto wavWaveform = WaveformReader::read(dir.file("cut.wav"));
  ASSERT_TRUE(wavWaveform);
  EXPECT_EQ(wavWaveform->durationMs, 1000);

  // Compressed recordings cut in the middle of their audio bytes, without their trailer: the audio
  // before the cut. The cut lands inside a packet, frame or page, which is left out.
  for (const auto& [coding, extension] :
       {std::pair{Coding::Mp3, "mp3"}, std::pair{Coding::Opus, "opus"}, std::pair{Coding::Flac, "flac"}}) {
    SCOPED_TRACE(extension);
    const std::string whole = writeRecording(dir, std::string("whole.") + extension, coding, samples);
    std::vector<std::uint8_t> bytes = CaptureFiles::readFile(whole);
    const std::size_t headers = coding == Coding::Mp3 ? 0 : headersOf(bytes, coding).size();
    bytes.resize(headers + (bytes.size() - TrailerLayout::kSize - headers) / 2);
    CaptureFiles::writeFile(dir.file(std::string("cut.") + extension), bytes);
    const auto waveform = WaveformReader::read(dir.file(std::string("cut.") + extension));
    ASSERT_TRUE(waveform);
    EXPECT_GT(waveform->durationMs, 300);
    EXPECT_LT(waveform->durationMs, 1900);
  }
}

void setModificationTime(const std::string& path, long seconds) {
  const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST(WaveformCache, StoresBesideTheRecordingsAndReadsAgainWhenTheFileChanges) {
  TempDir dir;
  const std::string path = writeWav(dir, "call.wav", silenceAndTone(true));
  setModificationTime(path, 1000000);
  EXPECT_FALSE(WaveformCache::load(path));

  const auto first = WaveformCache::loadOrRead(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(WaveformCache::cachePath(path), dir.path() + "/.waveforms/call.wav.peaks");
  struct stat folder {};
  ASSERT_EQ(::stat((dir.path() + "/.waveforms").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  const auto cached = WaveformCache::load(path);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->peaks, first->peaks);
  EXPECT_EQ(cached->durationMs, first->durationMs);

  // Same size, other audio (tone first), other time: the stored waveform is not the file's any more.
  CaptureFiles::writeFile(path, withTrailer(CaptureFiles::wav(silenceAndTone(false), kRate)));
  setModificationTime(path, 1000001);
  EXPECT_FALSE(WaveformCache::load(path));
  const auto again = WaveformCache::loadOrRead(path);
  ASSERT_TRUE(again);
  EXPECT_GE(again->peaks.front(), 200);
  EXPECT_EQ(again->peaks.back(), 0);
  ASSERT_TRUE(WaveformCache::load(path));
  EXPECT_EQ(WaveformCache::load(path)->peaks, again->peaks);
}

TEST(WaveformCache, ADamagedCacheFileIsReadAgainFromTheRecording) {
  TempDir dir;
  const std::string path = writeWav(dir, "call.wav", silenceAndTone(true));
  ASSERT_TRUE(WaveformCache::loadOrRead(path));
  std::vector<std::uint8_t> stored = CaptureFiles::readFile(WaveformCache::cachePath(path));
  for (std::size_t cut : {stored.size() - 1, std::size_t{20}, std::size_t{0}}) {
    CaptureFiles::writeFile(
        WaveformCache::cachePath(path),
        std::vector<std::uint8_t>(stored.begin(), stored.begin() + static_cast<long>(cut)));
    EXPECT_FALSE(WaveformCache::load(path)) << cut;
    const auto waveform = WaveformCache::loadOrRead(path);
    ASSERT_TRUE(waveform);
    EXPECT_EQ(waveform->durationMs, 2000);
  }
}

TEST(WaveformCache, PruneRemovesOnlyTheStoredWaveformsOfRecordingsThatAreGone) {
  TempDir dir;
  const std::string kept = writeWav(dir, "kept.wav", silenceAndTone(true));
  const std::string gone = writeWav(dir, "gone.wav", silenceAndTone(true));
  WaveformCache::prune(dir.path()); // no cache folder yet: nothing happens
  ASSERT_TRUE(WaveformCache::loadOrRead(kept));
  ASSERT_TRUE(WaveformCache::loadOrRead(gone));
  std::remove(gone.c_str());
  const std::string folder = dir.path() + "/" + WaveformCache::kFolderName + "/";
  CaptureFiles::writeFile(folder + "notes.txt", {1, 2, 3});
  CaptureFiles::writeFile(folder + ".peaks", {1});

  WaveformCache::prune(dir.path());
  EXPECT_TRUE(WaveformCache::load(kept));
  EXPECT_FALSE(std::filesystem::exists(WaveformCache::cachePath(gone)));
  EXPECT_TRUE(std::filesystem::exists(folder + "notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder + ".peaks"));

  WaveformCache::forget(kept);
  EXPECT_FALSE(std::filesystem::exists(WaveformCache::cachePath(kept)));
  WaveformCache::forget(kept); // nothing stored: nothing happens
}

} // namespace
