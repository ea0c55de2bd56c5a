#include "audio/Mp3Encoder.h"
#include "audio/RecordTrailer.h"
#include "audio/TrailerFile.h"
#include "support/CaptureFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;
using namespace CaptureFiles;

const TrailerBytes kTrailer = RecordTrailer::build("me", "you", 1, 1420070400.0);

struct Decoded {
  int channels = 0;
  int sampleRate = 0;
  std::vector<short> left;
  std::vector<short> right;
};

// Decodes an MP3 stream with LAME's own decoder.
Decoded decode(Bytes stream) {
  Decoded out;
  hip_t hip = hip_decode_init();
  std::vector<short> l(1152 * 4);
  std::vector<short> r(1152 * 4);
  mp3data_struct info{};
  // Fed piece by piece; after each piece every frame that is complete is drained.
  constexpr std::size_t kPiece = 512;
  for (std::size_t at = 0; at < stream.size(); at += kPiece) {
    std::size_t len = std::min(kPiece, stream.size() - at);
    for (;;) {
      const int n = hip_decode1_headers(hip, stream.data() + at, len, l.data(), r.data(), &info);
      len = 0;
      if (info.header_parsed) {
        out.channels = info.stereo;
        out.sampleRate = info.samplerate;
      }
      if (n <= 0)
        break;
      out.left.insert(out.left.end(), l.begin(), l.begin() + n);
      out.right.insert(out.right.end(), r.begin(), r.begin() + n);
    }
  }
  hip_decode_exit(hip);
  return out;
}

Samples tone(double hz, std::size_t count, double amplitude = 10000) {
  Samples s(count);
  for (std::size_t i = 0; i < count; ++i)
    s[i] = static_cast<std::int16_t>(amplitude *
                                     std::sin(2 * 3.14159265358979 * hz * static_cast<double>(i) / 16000));
  return s;
}

double rms(const std::vector<short>& s) {
  double sum = 0;
  for (short v : s)
    sum += static_cast<double>(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

Bytes withoutTrailer(const Bytes& file) {
  return Bytes(file.begin(), file.end() - 813);
}

void expectTrailerLast(const Bytes& file) {
  ASSERT_GE(file.size(), 813u);
  EXPECT_EQ(Bytes(file.end() - 813, file.end()), Bytes(kTrailer.begin(), kTrailer.end()));
}

struct Mp3Fixture {
  TempDir dir;
  std::string wavPath = dir.file("in.wav");
  std::string mp3Path = dir.file("out.mp3");
};

// Encoder delay and padding add up to a few frames of 576 (8 kHz) or 1152 (16 kHz) samples.
constexpr std::size_t kSlack = 3 * 1152;

TEST(Mp3Encode, OneChannelIsAnEightKilohertzMonoStreamOfTheCallsLength) {
  Mp3Fixture f;
  writeFile(f.wavPath, wav(tone(1000, 16000)));
  ASSERT_TRUE(Mp3Encoder::audio_PCMtoMP3(f.wavPath, f.mp3Path, kTrailer, 1));
  const Bytes file = readFile(f.mp3Path);
  expectTrailerLast(file);
  const Decoded d = decode(withoutTrailer(file));
  EXPECT_EQ(d.channels, 1);
  EXPECT_EQ(d.sampleRate, 8000);
  EXPECT_GE(d.left.size(), 8000u);
  EXPECT_LE(d.left.size(), 8000u + kSlack);
  EXPECT_GT(rms(d.left), 5000); // the tone is there
}

TEST(Mp3Encode, TwoChannelsAreSixteenKilohertzStereo) {
  Mp3Fixture f;
  const Samples left = tone(500, 16000);
  const Samples right = tone(1500, 16000, 3000);
  Samples frames;
  for (std::size_t i = 0; i < left.size(); ++i) {
    frames.push_back(left[i]);
    frames.push_back(right[i]);
  }
  writeFile(f.wavPath, wav(frames)); // a one-channel header is fine: the kind decides
  ASSERT_TRUE(Mp3Encoder::audio_PCMtoMP3(f.wavPath, f.mp3Path, kTrailer, 2));
  const Bytes file = readFile(f.mp3Path);
  expectTrailerLast(file);
  const Decoded d = decode(withoutTrailer(file));
  EXPECT_EQ(d.channels, 2);
  EXPECT_EQ(d.sampleRate, 16000);
  EXPECT_GE(d.left.size(), 16000u);
  EXPECT_LE(d.left.size(), 16000u + kSlack);
  // The channels stay apart: left louder than right.
  EXPECT_GT(rms(d.left), 2 * rms(d.right));
}

// Energy above 4 kHz must be filtered out, not folded back into the 8 kHz stream.
TEST(Mp3Encode, OneChannelDoesNotAliasHighFrequencies) {
  Mp3Fixture f;
  writeFile(f.wavPath, wav(tone(6000, 32000)));
  ASSERT_TRUE(Mp3Encoder::audio_PCMtoMP3(f.wavPath, f.mp3Path, kTrailer, 1));
  const Decoded d = decode(withoutTrailer(readFile(f.mp3Path)));
  ASSERT_GE(d.left.size(), 16000u);
  EXPECT_LT(rms(d.left), 100); // a 6 kHz tone of RMS ~7000 dropped every second sample gives ~7000
}

TEST(Mp3Encode, TrailerEndingTheInputIsNotEncoded) {
  Mp3Fixture f;
  const Bytes plain = wav(tone(800, 20000));
  Bytes mixed = plain;
  const TrailerBytes other = RecordTrailer::build("x", "y", 3, 5.0);
  mixed.insert(mixed.end(), other.begin(), other.end());
  writeFile(f.wavPath, plain);
  ASSERT_TRUE(Mp3Encoder::audio_PCMtoMP3(f.wavPath, f.mp3Path, kTrailer, 1));
  const Bytes fromPlain = readFile(f.mp3Path);
  writeFile(f.wavPath, mixed);
  ASSERT_TRUE(Mp3Encoder::audio_PCMtoMP3(f.wavPath, f.mp3Path, kTrailer, 1));
  const Bytes fromMixed = readFile(f.mp3Path);
  EXPECT_EQ(fromMixed, fromPlain);
  expectTrailerLast(fromMixed);
}

TEST(Mp3Encode, NoWholeSampleGivesOnlyTheFlushAndTheTrailer) {
  struct Case {
    int kind;
    std::size_t extraBytes; // after the 46-byte header
  };
  for (const Case c : {Case{1, 0}, Case{1, 1}, Case{2, 3}}) {
    SCOPED_TRACE(c.kind * 10 + static_cast<int>(c.extraBytes));
    Mp3Fixture f;
    Bytes input = header(16000, 0);
    input.resize(46 + c.extraBytes, 0x11);
    writeFile(f.wavPath, input);
    ASSERT_TRUE(Mp3Encoder::audio_PCMtoMP3(f.wavPath, f.mp3Path, kTrailer, c.kind));
    const Bytes file = readFile(f.mp3Path);
    expectTrailerLast(file);
    EXPECT_LE(decode(withoutTrailer(file)).left.size(), kSlack);
  }
}

std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Seconds as ffprobe reads them from the file: for a VBR stream without an info frame it guesses from
// the first frames' bit rate.
double probedSeconds(const std::string& path) {
  const std::string out =
      commandOutput("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + path + "'");
  return out.empty() ? -1.0 : std::stod(out);
}

// Seconds of audio ffmpeg decodes from the file, with the encoder delay and padding the info frame names
// trimmed.
double trimmedSeconds(const std::string& path, int channels, int rate) {
  const std::string pcm = commandOutput("ffmpeg -v error -i '" + path + "' -f s16le -");
  return static_cast<double>(pcm.size()) / (2.0 * channels * rate);
}

// Speech, silence and a loud stretch, so the bit rate of the first frames says little about the rest.
Samples varyingSignal(std::size_t count) {
  Samples s = speechLike(count, 7);
  std::fill(s.begin() + static_cast<std::ptrdiff_t>(count / 3),
            s.begin() + static_cast<std::ptrdiff_t>(count / 2), std::int16_t{0});
  return s;
}

TEST(Mp3Encode, PlayersMeasureTheLengthOfTheCall) {
  struct Case {
    int kind;
    int decodedRate;
  };
  for (const Case c : {Case{1, 8000}, Case{2, 16000}}) {
    SCOPED_TRACE(c.kind);
    Mp3Fixture f;
    const Samples signal = varyingSignal(3 * 16000);
    Samples input;
    for (std::int16_t v : signal) {
      input.push_back(v);
      if (c.kind == 2)
        input.push_back(static_cast<std::int16_t>(v / 3));
    }
    writeFile(f.wavPath, wav(input));
    const TrailerBytes trailer = RecordTrailer::build("me", "partner", 3, 1420070400.0);
    std::string placed;
    ASSERT_TRUE(Mp3Encoder::audio_PCMtoMP3(f.wavPath, f.mp3Path, trailer, c.kind, &placed));
    // Every frame's samples, as a decoder that knows nothing of the info frame plays them.
    const Decoded d = decode(withoutTrailer(readFile(placed)));
    const double decoded = static_cast<double>(d.left.size()) / c.decodedRate;
    EXPECT_NEAR(probedSeconds(placed), decoded, 0.1);
    // A player that reads the info frame trims delay and padding down to the call's own samples.
    EXPECT_NEAR(trimmedSeconds(placed, c.kind, c.decodedRate), 3.0, 0.001);
    const auto info = TrailerFile::readRecordFile(placed);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->partnerId(), std::optional<std::string>("partner"));
    EXPECT_EQ(info->callduration(), 3);
  }
}

// The encoder takes its samples in pieces of any size (as a save that follows a running call hands
// them over) and makes the same file as from the whole input at once.
TEST(Mp3Encode, PiecesOfAnySizeMakeTheSameStream) {
  for (const int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    TempDir dir;
    const Samples input = varyingSignal(40000 * static_cast<std::size_t>(channels));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
    const std::size_t units = input.size() / static_cast<std::size_t>(channels);
    const std::size_t unitBytes = 2 * static_cast<std::size_t>(channels);
    auto encodeInPieces = [&](const std::string& path, const std::vector<std::size_t>& pieces) {
      FileHandle out = FileHandle::createExclusive(path);
      Mp3Encoder encoder(channels);
      std::size_t at = 0;
      for (std::size_t i = 0; at < units; ++i) {
        const std::size_t n = std::min(pieces[i % pieces.size()], units - at);
        EXPECT_TRUE(encoder.encode(bytes + at * unitBytes, n, out));
        at += n;
      }
      EXPECT_TRUE(encoder.finish(out));
      EXPECT_FALSE(encoder.encode(bytes, 1, out)); // finished: takes nothing more
      return readFile(path);
    };
    const Bytes whole = encodeInPieces(dir.file("whole.mp3"), {units});
    EXPECT_EQ(encodeInPieces(dir.file("pieces.mp3"), {1, 577, 3, 9000, 0, 1152}), whole);
    EXPECT_GT(decode(whole).left.size(), 0u);
  }
}

TEST(Mp3Encode, RefusedInputsLeaveNoOutput) {
  Mp3Fixture f;
  EXPECT_FALSE(Mp3Encoder::audio_PCMtoMP3(f.wavPath, f.mp3Path, kTrailer, 1)); // no input
  EXPECT_FALSE(exists(f.mp3Path));
  writeFile(f.wavPath, wav(tone(500, 1600)));
  EXPECT_FALSE(Mp3Encoder::audio_PCMtoMP3(f.wavPath, f.mp3Path, kTrailer, 3));
  EXPECT_FALSE(exists(f.mp3Path));
  EXPECT_FALSE(Mp3Encoder::audio_PCMtoMP3(f.wavPath, f.dir.file("none/x.mp3"), kTrailer, 1));
}

} // namespace
