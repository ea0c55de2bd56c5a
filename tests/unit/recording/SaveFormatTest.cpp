#include "audio/TrailerFile.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "recording/RecordingFiles.h"
#include "recording/SavePipeline.h"
#include "support/CaptureFiles.h"
#include "support/MediaCheck.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

// Set to a part of a path to make the flush of matching files fail (SavePipelineTest.cpp, same program).
extern std::atomic<const char*> failingFlushName;

// Every layout in every format, as a player sees the finished files (ffprobe/ffmpeg): names, codec,
// rate, channels and decoded length, the lossless formats sample for sample against the WAV save,
// and the trailer's fields.
namespace {

using Samples = std::vector<std::int16_t>;
using namespace CaptureFiles;
namespace fs = std::filesystem;

const std::string kStamp = "03_05_2014 09_07_03";
constexpr std::size_t kCaptureFrames = 40000; // 2.5 s per side

enum class Layout { Mono, TwoChannels, Sides };

// A finished file as a player sees it.
struct Played {
  std::optional<MediaCheck::Stream> stream;
  MediaCheck::Decoded decoded;
};

struct Outcome {
  std::vector<std::string> files; // names in the recordings folder, in the order of the events
  std::map<std::string, Played> played;
};

Outcome save(Layout layout, AudioFormat format) {
  TempDir dir;
  const std::string folder = dir.path() + "/rec/";
  const std::string temp = dir.path() + "/tmp/";
  fs::create_directories(folder);
  fs::create_directories(temp);
  SaveRequest request;
  request.skypeid = "me.handle";
  request.partnerid = "far.handle";
  request.duration = 3;
  request.startdate = 1394010423.0;
  request.stamp = kStamp;
  request.infilename = RecordingFiles::localCapture(temp, kStamp);
  request.outfilename = RecordingFiles::farCapture(temp, kStamp);
  request.outputfilename = RecordingFiles::mixed(folder, kStamp);
  request.options.recordFolder = folder;
  request.options.mix2OneFile = layout != Layout::Sides;
  request.options.save2Channel = layout == Layout::TwoChannels;
  request.options.format = format;
  writeFile(request.infilename, wav(speechLike(kCaptureFrames, 1)));
  writeFile(request.outfilename, wav(speechLike(kCaptureFrames, 2)));

  EventCenter events;
  Outcome outcome;
  EventObserver observer = events.addObserver(EventName::SaveRecordResult, [&](const EventPayload& p) {
    EXPECT_EQ(p.integer(EventKey::Result), 1);
    outcome.files.push_back(p.text(EventKey::FileName).value_or("").substr(folder.size()));
  });
  SavePipeline(events).thd_doSaveRecordFile(request);

  std::set<std::string> inFolder;
  for (const auto& entry : fs::directory_iterator(folder))
    inFolder.insert(entry.path().filename().string());
  EXPECT_EQ(inFolder, std::set<std::string>(outcome.files.begin(), outcome.files.end()));
  EXPECT_FALSE(exists(request.infilename));
  EXPECT_FALSE(exists(request.outfilename));

  for (const std::string& name : outcome.files) {
    SCOPED_TRACE(name);
    const std::string path = folder + name;
    const auto record = TrailerFile::readRecordFile(path);
    EXPECT_TRUE(record);
    if (record) {
      EXPECT_EQ(record->partnerId(), "far.handle");
      EXPECT_EQ(record->callduration(), 3);
      EXPECT_EQ(record->calldate().toDouble(), 1394010423.0);
    }
    outcome.played[name] = {MediaCheck::probe(path), MediaCheck::decode(path)};
  }
  return outcome;
}

double rms(const Samples& s) {
  double sum = 0;
  for (std::int16_t v : s)
    sum += static_cast<double>(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

struct Case {
  const char* name;
  Layout layout;
  AudioFormat format;
  std::vector<std::string> suffixes; // after the stamp
  const char* codec;
  int sampleRate;
  int channels;
  bool lossless;
};

TEST(SaveFormats, EveryLayoutInEveryFormatPlaysAsTheCall) {
  ASSERT_TRUE(MediaCheck::available()) << "ffmpeg/ffprobe missing: run scripts/install-deps.sh";
  const Case cases[] = {
      {"mono wav", Layout::Mono, AudioFormat::Wav, {".wav"}, "pcm_s16le", 16000, 1, true},
      {"mono mp3", Layout::Mono, AudioFormat::Mp3, {".mp3"}, "mp3", 8000, 1, false},
      {"mono opus", Layout::Mono, AudioFormat::Opus, {".opus"}, "opus", 48000, 1, false},
      {"mono flac", Layout::Mono, AudioFormat::Flac, {".flac"}, "flac", 16000, 1, true},
      {"two-channel wav", Layout::TwoChannels, AudioFormat::Wav, {".wav"}, "pcm_s16le", 16000, 2, true},
      {"two-channel mp3", Layout::TwoChannels, AudioFormat::Mp3, {".mp3"}, "mp3", 16000, 2, false},
      {"two-channel opus", Layout::TwoChannels, AudioFormat::Opus, {".opus"}, "opus", 48000, 2, false},
      {"two-channel flac", Layout::TwoChannels, AudioFormat::Flac, {".flac"}, "flac", 16000, 2, true},
      {"sides wav", Layout::Sides, AudioFormat::Wav, {"_me.wav", "_part.wav"}, "pcm_s16le", 16000, 1, true},
      {"sides mp3", Layout::Sides, AudioFormat::Mp3, {"_me.mp3", "_part.mp3"}, "mp3", 8000, 1, false},
      {"sides opus", Layout::Sides, AudioFormat::Opus, {"_me.opus", "_part.opus"}, "opus", 48000, 1, false},
      {"sides flac", Layout::Sides, AudioFormat::Flac, {"_me.flac", "_part.flac"}, "flac", 16000, 1, true},
  };
  // The WAV save of each layout is the reference the other formats are held against.
  std::map<Layout, Outcome> reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = save(c.layout, c.format);
    std::vector<std::string> expected;
    for (const std::string& suffix : c.suffixes)
      expected.push_back(kStamp + suffix);
    ASSERT_EQ(outcome.files, expected);
    if (c.format == AudioFormat::Wav)
      reference[c.layout] = outcome;
    ASSERT_TRUE(reference.count(c.layout));
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i]);
      const Played& played = outcome.played[expected[i]];
      ASSERT_TRUE(played.stream);
      EXPECT_EQ(played.stream->codec, c.codec);
      EXPECT_EQ(played.stream->sampleRate, c.sampleRate);
      EXPECT_EQ(played.stream->channels, c.channels);
      const MediaCheck::Decoded& decoded = played.decoded;
      EXPECT_EQ(decoded.status, 0);
      const Outcome& wav = reference[c.layout];
      const Samples& source = wav.played.at(wav.files.at(i)).decoded.samples;
      const std::size_t frames = decoded.samples.size() / static_cast<std::size_t>(c.channels);
      const std::size_t expectedFrames = kCaptureFrames * static_cast<std::size_t>(c.sampleRate) / 16000;
      if (c.format == AudioFormat::Mp3) {
        // LAME's delay and padding: up to three frames of 1152 (576 at 8 kHz) samples more.
        EXPECT_GE(frames, expectedFrames);
        EXPECT_LE(frames, expectedFrames + 3 * 1152);
      } else {
        // The container holds the exact length, which players show.
        EXPECT_EQ(frames, expectedFrames);
        EXPECT_NEAR(played.stream->duration, static_cast<double>(kCaptureFrames) / 16000, 0.01);
        EXPECT_EQ(decoded.errors, "");
      }
      if (c.lossless) {
        EXPECT_EQ(decoded.samples, source);
      } else {
        EXPECT_GT(rms(decoded.samples), 0.6 * rms(source));
        EXPECT_LT(rms(decoded.samples), 1.4 * rms(source));
      }
    }
  }
}

// A disk that fails to flush the Opus or FLAC file: the mixed WAV, complete and on disk, is the
// recording left, and the captures go only after it.
TEST(SaveFormats, AFailedEncodedFlushKeepsTheMixedWav) {
  const std::pair<AudioFormat, const char*> formats[] = {{AudioFormat::Opus, ".opus."},
                                                         {AudioFormat::Flac, ".flac."}};
  for (const auto& [format, temporaryPart] : formats) {
    for (const Layout layout : {Layout::Mono, Layout::TwoChannels}) {
      SCOPED_TRACE(std::string(temporaryPart) + (layout == Layout::Mono ? " mono" : " two channels"));
      failingFlushName = temporaryPart;
      const Outcome outcome = save(layout, format);
      failingFlushName = nullptr;
      EXPECT_EQ(outcome.files, std::vector<std::string>{kStamp + ".wav"});
    }
  }
}

} // namespace
