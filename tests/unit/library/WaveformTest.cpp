#include "audio/Mp3Encoder.h"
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

std::string writeMp3(const TempDir& dir, const std::string& name, const std::vector<std::int16_t>& samples) {
  const std::string wav = dir.file(name + ".source.wav");
  CaptureFiles::writeFile(wav, CaptureFiles::wav(samples, kRate));
  RecordFiles::Details details;
  details.remark = std::string(200, 'x');
  const std::string path = dir.file(name);
  EXPECT_TRUE(Mp3Encoder::audio_PCMtoMP3(wav, path, RecordFiles::trailer(details), 1));
  std::remove(wav.c_str());
  return path;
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
  bool mp3;
  bool silenceFirst;
  std::int64_t durationToleranceMs; // MP3 adds the encoder's delay and padding
  int silenceAtMost;                // MP3 leaves a little ringing beside the tone
};

class WaveformKnownSignal : public ::testing::TestWithParam<KnownSignalCase> {};

TEST_P(WaveformKnownSignal, PeaksFollowTheSignalAndTheTrailerAddsNothing) {
  const KnownSignalCase& c = GetParam();
  TempDir dir;
  const auto samples = silenceAndTone(c.silenceFirst);
  const std::string path = c.mp3 ? writeMp3(dir, "call.mp3", samples) : writeWav(dir, "call.wav", samples);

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

INSTANTIATE_TEST_SUITE_P(Recordings, WaveformKnownSignal,
                         ::testing::Values(KnownSignalCase{"WavSilenceThenTone", false, true, 0, 0},
                                           KnownSignalCase{"WavToneThenSilence", false, false, 0, 0},
                                           KnownSignalCase{"Mp3SilenceThenTone", true, true, 300, 8},
                                           KnownSignalCase{"Mp3ToneThenSilence", true, false, 300, 8}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(WaveformReader, WavAudioSpanEndsAtTheDataChunkNotAtTheTrailer) {
  TempDir dir;
  const std::string path = writeWav(dir, "call.wav", std::vector<std::int16_t>(1000, 5));
  const auto span = WaveformReader::audioSpan(path);
  ASSERT_TRUE(span);
  EXPECT_TRUE(span->isWav);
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
  EXPECT_FALSE(span->isWav);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(span->end, static_cast<std::uint64_t>(info.st_size) - TrailerLayout::kSize);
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
  CaptureFiles::writeFile(dir.file("empty.wav"), {});
  CaptureFiles::writeFile(dir.file("garbage.mp3"), garbage);
  CaptureFiles::writeFile(dir.file("syncs.mp3"), falseMp3);
  CaptureFiles::writeFile(dir.file("header-only.wav"), withTrailer(CaptureFiles::header(kRate, 0)));
  CaptureFiles::writeFile(dir.file("trailer-only.mp3"), withTrailer({}));
  ::mkdir(dir.file("folder.wav").c_str(), 0700);

  struct Case {
    const char* name;
    std::vector<WaveformReader::Failure> allowed;
  };
  using F = WaveformReader::Failure;
  const Case cases[] = {
      {"missing.wav", {F::CannotOpen}},
      {"folder.wav", {F::CannotOpen}},
      {"empty.wav", {F::UnknownFormat}},
      {"garbage.mp3", {F::UnknownFormat}},
      {"syncs.mp3", {F::NoAudio, F::UnknownFormat}},
      {"header-only.wav", {F::NoAudio}},
      {"trailer-only.mp3", {F::UnknownFormat}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    F failure = F::CannotOpen;
    bool failureSet = false;
    for (F start : {F::CannotOpen, F::NoAudio}) {
      failure = start;
      const auto waveform = WaveformReader::read(dir.file(c.name), &failure);
      if (std::string(c.name) == "syncs.mp3" && waveform) {
        // Noise may happen to decode; then it is audio of some length, never a crash.
        failureSet = true;
        break;
      }
      EXPECT_FALSE(waveform);
      failureSet = std::find(c.allowed.begin(), c.allowed.end(), failure) != c.allowed.end();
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

  const std::string mp3 = writeMp3(dir, "whole.mp3", samples);
  std::vector<std::uint8_t> bytes = CaptureFiles::readFile(mp3);
  bytes.resize((bytes.size() - TrailerLayout::kSize) / 2);
  CaptureFiles::writeFile(dir.file("cut.mp3"), bytes);
  const auto mp3Waveform = WaveformReader::read(dir.file("cut.mp3"));
  ASSERT_TRUE(mp3Waveform);
  EXPECT_GT(mp3Waveform->durationMs, 500);
  EXPECT_LT(mp3Waveform->durationMs, 1500);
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

} // namespace
