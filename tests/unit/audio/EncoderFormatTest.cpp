#include "audio/FlacEncoder.h"
#include "audio/OggOpusEncoder.h"
#include "audio/RecordTrailer.h"
#include "audio/TrailerFile.h"
#include "support/CaptureFiles.h"
#include "support/MediaCheck.h"
#include "support/TempDir.h"

#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Every compressed format and both layout kinds, checked as a player sees them (ffprobe/ffmpeg): the
// stream's rate, channels and length, a clean decode to the end with nothing audible made of the
// trailer, and the trailer's fields read back from the file.
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;
using namespace CaptureFiles;
namespace fs = std::filesystem;

using Encode = bool (*)(const std::string&, const std::string&, const TrailerBytes&, int, std::string*);

const TrailerBytes kTrailer = RecordTrailer::build("me.self", "partner.one", 7, 1420070400.0);

constexpr std::size_t kSpeechFrames = 32000; // 2 s of speech-like sound
constexpr std::size_t kSilentFrames = 8000;  // then 0.5 s of silence, where any noise would show

struct Case {
  const char* name;
  Encode encode;
  int kind;
  const char* codec;
  int sampleRate; // the rate a player decodes at
  bool lossless;
};

const Case kCases[] = {
    {"opus-mono", OggOpusEncoder::audio_PCMtoOpus, 1, "opus", 48000, false},
    {"opus-stereo", OggOpusEncoder::audio_PCMtoOpus, 2, "opus", 48000, false},
    {"flac-mono", FlacEncoder::audio_PCMtoFLAC, 1, "flac", 16000, true},
    {"flac-stereo", FlacEncoder::audio_PCMtoFLAC, 2, "flac", 16000, true},
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// Left: speech; right (two channels): another, quieter voice; both end in silence.
Samples source(int channels) {
  const Samples left = speechLike(kSpeechFrames, 0);
  const Samples right = speechLike(kSpeechFrames, 2);
  Samples frames;
  for (std::size_t i = 0; i < kSpeechFrames + kSilentFrames; ++i) {
    const bool speech = i < kSpeechFrames;
    frames.push_back(speech ? left[i] : 0);
    if (channels == 2)
      frames.push_back(speech ? static_cast<std::int16_t>(right[i] / 4) : 0);
  }
  return frames;
}

double rms(const Samples& s, int channels, int channel, std::size_t fromFrame, std::size_t toFrame) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t f = fromFrame; f < toFrame; ++f) {
    const double v = s[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
    sum += v * v;
    ++n;
  }
  return n == 0 ? 0 : std::sqrt(sum / static_cast<double>(n));
}

struct Fixture {
  TempDir dir;
  std::string wavPath = dir.file("in.wav");
};

class EncoderFormat : public testing::TestWithParam<Case> {
protected:
  void SetUp() override {
    ASSERT_TRUE(MediaCheck::available()) << "ffmpeg/ffprobe missing: run scripts/install-deps.sh";
  }
};

TEST_P(EncoderFormat, PlayersSeeTheCallsRateChannelsAndLengthAndNothingAfterIt) {
  const Case& c = GetParam();
  Fixture f;
  const Samples input = source(c.kind);
  writeFile(f.wavPath, wav(input)); // a one-channel header is fine: the kind decides
  const std::string out = f.dir.file(std::string("out.") + c.codec);
  std::string placed;
  ASSERT_TRUE(c.encode(f.wavPath, out, kTrailer, c.kind, &placed));
  EXPECT_EQ(placed, out);

  // The trailer is the file's last 813 bytes, and its fields read back.
  const Bytes file = readFile(out);
  ASSERT_GT(file.size(), kTrailer.size());
  EXPECT_EQ(Bytes(file.end() - static_cast<std::ptrdiff_t>(kTrailer.size()), file.end()),
            Bytes(kTrailer.begin(), kTrailer.end()));
  const auto record = TrailerFile::readRecordFile(out);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->calldate().toDouble(), 1420070400.0);
  EXPECT_EQ(record->partnerId(), "partner.one");
  EXPECT_EQ(record->callduration(), 7);

  const auto stream = MediaCheck::probe(out);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->codec, c.codec);
  EXPECT_EQ(stream->sampleRate, c.sampleRate);
  EXPECT_EQ(stream->channels, c.kind);
  const double seconds = static_cast<double>(kSpeechFrames + kSilentFrames) / 16000;
  EXPECT_NEAR(stream->duration, seconds, 0.25);

  const MediaCheck::Decoded decoded = MediaCheck::decode(out);
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(decoded.errors, "");
  const std::size_t frames = decoded.samples.size() / static_cast<std::size_t>(c.kind);
  const std::size_t expected =
      (kSpeechFrames + kSilentFrames) * static_cast<std::size_t>(c.sampleRate) / 16000;
  // Both stream kinds carry the exact end, so players cut the encoder's padding off.
  ASSERT_EQ(frames, expected);

  // The last quarter second is the source's silence: the trailer was not decoded as sound.
  const std::size_t quarter = static_cast<std::size_t>(c.sampleRate) / 4;
  for (int channel = 0; channel < c.kind; ++channel)
    EXPECT_LT(rms(decoded.samples, c.kind, channel, frames - quarter, frames), 30) << "channel " << channel;
  if (c.lossless) {
    EXPECT_EQ(decoded.samples, input);
    return;
  }
  // The speech is there at about its loudness, and the channels stay apart.
  const std::size_t speechEnd = kSpeechFrames * static_cast<std::size_t>(c.sampleRate) / 16000;
  const double sourceLoudness = rms(input, c.kind, 0, 0, kSpeechFrames);
  const double decodedLoudness = rms(decoded.samples, c.kind, 0, 0, speechEnd);
  EXPECT_GT(decodedLoudness, 0.6 * sourceLoudness);
  EXPECT_LT(decodedLoudness, 1.4 * sourceLoudness);
  if (c.kind == 2) {
    EXPECT_GT(decodedLoudness, 2.5 * rms(decoded.samples, 2, 1, 0, speechEnd));
  }
}

TEST_P(EncoderFormat, RemarkAndFlagEditsKeepTheFilePlayable) {
  const Case& c = GetParam();
  Fixture f;
  writeFile(f.wavPath, wav(source(c.kind)));
  const std::string out = f.dir.file(std::string("out.") + c.codec);
  ASSERT_TRUE(c.encode(f.wavPath, out, kTrailer, c.kind, nullptr));
  const MediaCheck::Decoded before = MediaCheck::decode(out);
  ASSERT_EQ(before.status, 0);

  ASSERT_TRUE(TrailerFile::modifyRecordHeader_remark(out, "Quarterly numbers \xE2\x80\x94 call back"));
  ASSERT_TRUE(TrailerFile::modifyRecordHeader_flag(out, 4));
  const auto record = TrailerFile::readRecordFile(out);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->remark(), "Quarterly numbers \xE2\x80\x94 call back");
  EXPECT_EQ(record->flag(), 4u);
  EXPECT_EQ(record->partnerId(), "partner.one");

  const MediaCheck::Decoded after = MediaCheck::decode(out);
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.errors, "");
  EXPECT_EQ(after.samples, before.samples);
}

INSTANTIATE_TEST_SUITE_P(Formats, EncoderFormat, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                           std::string name = param.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// What the new encoders share with the MP3 one: the kinds they take, and no output when they fail.
struct Encoder {
  const char* name;
  Encode encode;
};
const Encoder kEncoders[] = {{"opus", OggOpusEncoder::audio_PCMtoOpus},
                             {"flac", FlacEncoder::audio_PCMtoFLAC}};

TEST(EncoderFormats, RefusedOrFailedEncodesLeaveNothingBehind) {
  for (const Encoder& e : kEncoders) {
    SCOPED_TRACE(e.name);
    Fixture f;
    writeFile(f.wavPath, wav(source(1)));
    const std::string out = f.dir.file("out");
    std::string placed = "stale";
    for (int kind : {0, 3, -1})
      EXPECT_FALSE(e.encode(f.wavPath, out, kTrailer, kind, &placed)) << kind;
    EXPECT_EQ(placed, "");
    EXPECT_FALSE(e.encode(f.dir.file("missing.wav"), out, kTrailer, 1, nullptr));
    // A folder at the input's path is no capture.
    fs::create_directory(f.dir.file("folder.wav"));
    EXPECT_FALSE(e.encode(f.dir.file("folder.wav"), out, kTrailer, 2, nullptr));
    // An output folder that does not exist.
    EXPECT_FALSE(e.encode(f.wavPath, f.dir.file("nowhere/out"), kTrailer, 1, nullptr));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(f.dir.path()))
      left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"folder.wav", "in.wav"}));
  }
}

// A disk that fills up at any point of the encode (its first page, the middle, the trailer): the
// encoder says so and leaves nothing, the input untouched.
TEST(EncoderFormats, AFullDiskFailsTheEncodeAndLeavesNothing) {
  for (const Encoder& e : kEncoders) {
    Fixture f;
    const Bytes input = wav(source(2));
    writeFile(f.wavPath, input);
    const std::string out = f.dir.file("out");
    ASSERT_TRUE(e.encode(f.wavPath, out, kTrailer, 2, nullptr));
    const auto complete = static_cast<rlim_t>(readFile(out).size());
    fs::remove(out);
    for (const rlim_t limit : {rlim_t{20}, complete / 2, complete - 100}) {
      SCOPED_TRACE(std::string(e.name) + " limit " + std::to_string(limit));
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN); // writes past the limit fail with EFBIG instead
        const rlimit fileSize{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
        ::_exit(e.encode(f.wavPath, out, kTrailer, 2, nullptr) ? 1 : 0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the encode did not fail";
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(f.dir.path()))
        left.push_back(entry.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{"in.wav"});
      EXPECT_EQ(readFile(f.wavPath), input);
    }
  }
}

TEST(EncoderFormats, AnEmptyCallIsAPlayableFileOfNoLength) {
  for (const Encoder& e : kEncoders) {
    for (int kind : {1, 2}) {
      SCOPED_TRACE(std::string(e.name) + " kind " + std::to_string(kind));
      Fixture f;
      writeFile(f.wavPath, wav({}));
      const std::string out = f.dir.file(std::string("out.") + e.name);
      ASSERT_TRUE(e.encode(f.wavPath, out, kTrailer, kind, nullptr));
      EXPECT_EQ(TrailerFile::readTrailer(out), kTrailer);
      const MediaCheck::Decoded decoded = MediaCheck::decode(out);
      EXPECT_EQ(decoded.status, 0);
      EXPECT_EQ(decoded.errors, "");
      EXPECT_LE(decoded.samples.size(), 960u * static_cast<std::size_t>(kind)); // at most 20 ms
    }
  }
}

TEST(EncoderFormats, ATrailerEndingTheInputIsNotEncoded) {
  const TrailerBytes other = RecordTrailer::build("x", "y", 3, 5.0);
  for (const Encoder& e : kEncoders) {
    for (int kind : {1, 2}) {
      SCOPED_TRACE(std::string(e.name) + " kind " + std::to_string(kind));
      Fixture f;
      const Bytes plain = wav(source(kind));
      Bytes mixed = plain;
      mixed.insert(mixed.end(), other.begin(), other.end());
      writeFile(f.wavPath, plain);
      ASSERT_TRUE(e.encode(f.wavPath, f.dir.file("plain"), kTrailer, kind, nullptr));
      writeFile(f.wavPath, mixed);
      ASSERT_TRUE(e.encode(f.wavPath, f.dir.file("mixed"), kTrailer, kind, nullptr));
      EXPECT_EQ(MediaCheck::decode(f.dir.file("mixed")).samples,
                MediaCheck::decode(f.dir.file("plain")).samples);
      EXPECT_EQ(TrailerFile::readTrailer(f.dir.file("mixed")), kTrailer);
    }
  }
}

// libFLAC's own decoder (what FLAC players other than ffmpeg's use) reads every sample and checks the
// stream's MD5; the trailer after the last frame is reported once as lost sync, then the stream ends.
TEST(EncoderFormats, LibFlacDecodesEverySampleAndMeetsTheTrailerOnlyAfterThem) {
  struct Decoding {
    std::uint64_t total = 0;
    std::uint64_t decoded = 0;
    std::vector<std::pair<FLAC__StreamDecoderErrorStatus, std::uint64_t>> errors; // with samples before
  };
  const auto onFrame = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[],
                          void* data) {
    static_cast<Decoding*>(data)->decoded += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  const auto onMetadata = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data) {
    if (block->type == FLAC__METADATA_TYPE_STREAMINFO)
      static_cast<Decoding*>(data)->total = block->data.stream_info.total_samples;
  };
  const auto onError = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
    auto* decoding = static_cast<Decoding*>(data);
    decoding->errors.emplace_back(status, decoding->decoded);
  };
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    Fixture f;
    writeFile(f.wavPath, wav(source(kind)));
    const std::string out = f.dir.file("out.flac");
    ASSERT_TRUE(FlacEncoder::audio_PCMtoFLAC(f.wavPath, out, kTrailer, kind, nullptr));
    std::unique_ptr<FLAC__StreamDecoder, decltype(&FLAC__stream_decoder_delete)> decoder(
        FLAC__stream_decoder_new(), &FLAC__stream_decoder_delete);
    ASSERT_TRUE(decoder);
    FLAC__stream_decoder_set_md5_checking(decoder.get(), true);
    Decoding decoding;
    ASSERT_EQ(
        FLAC__stream_decoder_init_file(decoder.get(), out.c_str(), onFrame, onMetadata, onError, &decoding),
        FLAC__STREAM_DECODER_INIT_STATUS_OK);
    EXPECT_TRUE(FLAC__stream_decoder_process_until_end_of_stream(decoder.get()));
    EXPECT_EQ(FLAC__stream_decoder_get_state(decoder.get()), FLAC__STREAM_DECODER_END_OF_STREAM);
    EXPECT_TRUE(FLAC__stream_decoder_finish(decoder.get())); // the MD5 of the samples matches
    const std::uint64_t frames = kSpeechFrames + kSilentFrames;
    EXPECT_EQ(decoding.total, frames);
    EXPECT_EQ(decoding.decoded, frames);
    using Error = std::pair<FLAC__StreamDecoderErrorStatus, std::uint64_t>;
    EXPECT_EQ(decoding.errors, (std::vector<Error>{{FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC, frames}}));
  }
}

} // namespace
