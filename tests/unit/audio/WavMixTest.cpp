#include "audio/Mp3Encoder.h"
#include "audio/RecordTrailer.h"
#include "audio/WavMixer.h"
#include "support/CaptureFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sys/stat.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;
using namespace CaptureFiles;

const TrailerBytes kTrailer = RecordTrailer::build("me", "you", 12, 1420070400.0);

std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

Samples samplesOf(const Bytes& b, std::size_t from, std::size_t to) {
  Samples out;
  for (std::size_t i = from; i + 1 < to; i += 2)
    out.push_back(static_cast<std::int16_t>(le16(b, i)));
  return out;
}

Bytes tail(const Bytes& b, std::size_t n) {
  return Bytes(b.end() - static_cast<std::ptrdiff_t>(n), b.end());
}

struct MixFixture {
  TempDir dir;
  std::string me = dir.file("a_me.wav");
  std::string part = dir.file("a_part.wav");
  std::string out = dir.file("a.wav");
};

TEST(WavMix, MonoMixSaturatesInsteadOfWrapping) {
  MixFixture f;
  writeFile(f.me, wav({1000, 30000, -20000, 32767, -32768, 5}));
  writeFile(f.part, wav({2000, 10000, -20000, 32767, -32768, -5}));
  ASSERT_TRUE(WavMixer::mix2Wav(f.me, f.part, f.out, kTrailer));
  const Bytes out = readFile(f.out);
  ASSERT_EQ(out.size(), 46 + 12 + 813u);
  const Bytes input = readFile(f.me);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 46), Bytes(input.begin(), input.begin() + 46));
  EXPECT_EQ(samplesOf(out, 46, 58), (Samples{3000, 32767, -32768, 32767, -32768, 0}));
  EXPECT_EQ(tail(out, 813), Bytes(kTrailer.begin(), kTrailer.end()));
}

// The longer side decides the length, whichever it is; a side that ended, or never had a sample,
// adds silence. The header is the one of the samples written, whatever the inputs' headers say.
TEST(WavMix, LongerSideDecidesTheLength) {
  struct Case {
    const char* name;
    Bytes first;
    Bytes second;
    Samples mono;
  };
  Bytes oddFirst = wav({1, 2, 3});
  oddFirst.push_back(0x7F); // 46 + 7 bytes: the odd byte is dropped
  const Bytes headerOnly = header(16000, 0);
  const Bytes shortHeader(headerOnly.begin(), headerOnly.begin() + 20);
  Bytes sizeZero = wav({1, 2, 3});
  std::fill(sizeZero.begin() + 40, sizeZero.begin() + 46, 0);
  Bytes sizeHuge = wav({1, 2});
  std::fill(sizeHuge.begin() + 42, sizeHuge.begin() + 46, 0xFF);
  const Case cases[] = {
      {"header only", headerOnly, wav({9, 9}), {9, 9}},
      {"empty", {}, wav({9, 8}), {9, 8}},
      {"odd length", oddFirst, wav({10, 20, 30, 40}), {11, 22, 33, 40}},
      {"shorter than a header", shortHeader, wav({9}), {9}},
      {"far side shorter", wav({1, 2, 3, 4}), wav({100}), {101, 2, 3, 4}},
      {"far side longer", wav({1, 2}), wav({10, 20, 30, 40}), {11, 22, 30, 40}},
      {"header size 0", sizeZero, wav({10}), {11, 2, 3}},
      {"header size huge", sizeHuge, wav({10, 20, 30}), {11, 22, 30}},
      {"both empty", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MixFixture f;
    writeFile(f.me, c.first);
    writeFile(f.part, c.second);
    ASSERT_TRUE(WavMixer::mix2Wav(f.me, f.part, f.out, kTrailer));
    const Bytes out = readFile(f.out);
    ASSERT_EQ(out.size(), 46 + 2 * c.mono.size() + 813);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 46),
              header(16000, static_cast<std::uint32_t>(2 * c.mono.size())));
    EXPECT_EQ(samplesOf(out, 46, out.size() - 813), c.mono);
    EXPECT_EQ(tail(out, 813), Bytes(kTrailer.begin(), kTrailer.end()));

    const std::string stereoPath = f.dir.file("stereo.wav");
    ASSERT_TRUE(WavMixer::mix2Wav_2Channel(f.me, f.part, stereoPath, kTrailer));
    const Bytes stereo = readFile(stereoPath);
    const std::size_t data = 4 * c.mono.size();
    ASSERT_EQ(stereo.size(), 46 + data + 813);
    EXPECT_EQ(le16(stereo, 22), 2);
    EXPECT_EQ(le32(stereo, 24), 16000u);
    EXPECT_EQ(le32(stereo, 42), data);
    EXPECT_EQ(le32(stereo, 4), data + 38);
    EXPECT_EQ(tail(stereo, 813), Bytes(kTrailer.begin(), kTrailer.end()));
  }
}

TEST(WavMix, TwoChannelFileHasFramesAndARewrittenHeader) {
  MixFixture f;
  Samples me = speechLike(16000, 1);
  Samples part = speechLike(16000, 2);
  writeFile(f.me, wav(me));
  writeFile(f.part, wav(part));
  ASSERT_TRUE(WavMixer::mix2Wav_2Channel(f.me, f.part, f.out, kTrailer));
  const Bytes out = readFile(f.out);
  ASSERT_EQ(out.size(), 46 + 64000 + 813u);
  EXPECT_EQ(le32(out, 4), 64038u);
  EXPECT_EQ(le16(out, 22), 2);
  EXPECT_EQ(le32(out, 24), 16000u);
  EXPECT_EQ(le32(out, 28), 64000u);
  EXPECT_EQ(le16(out, 32), 4);
  EXPECT_EQ(le16(out, 34), 16);
  EXPECT_EQ(le32(out, 42), 64000u);
  const Samples frames = samplesOf(out, 46, 46 + 64000);
  for (std::size_t i = 0; i < 16000; ++i) {
    ASSERT_EQ(frames[2 * i], me[i]) << i;
    ASSERT_EQ(frames[2 * i + 1], part[i]) << i;
  }
}

// Inputs spanning several stream buffers, the far side ending inside one of them.
TEST(WavMix, LongInputsMixAcrossBufferBoundaries) {
  MixFixture f;
  const Samples me = speechLike(400001, 1);
  const Samples part = speechLike(150001, 3);
  writeFile(f.me, wav(me));
  writeFile(f.part, wav(part));
  ASSERT_TRUE(WavMixer::mix2Wav(f.me, f.part, f.out, kTrailer));
  const Bytes out = readFile(f.out);
  ASSERT_EQ(out.size(), 46 + 2 * me.size() + 813);
  const Samples mixed = samplesOf(out, 46, 46 + 2 * me.size());
  for (std::size_t i = 0; i < me.size(); ++i) {
    const int sum = me[i] + (i < part.size() ? part[i] : 0);
    ASSERT_EQ(mixed[i], std::clamp(sum, -32768, 32767)) << i;
  }
}

TEST(WavMix, MissingInputLeavesNoOutput) {
  for (bool twoChannels : {false, true}) {
    SCOPED_TRACE(twoChannels);
    MixFixture f;
    writeFile(f.me, wav({1, 2}));
    const auto run = [&](const std::string& a, const std::string& b) {
      return twoChannels ? WavMixer::mix2Wav_2Channel(a, b, f.out, kTrailer)
                         : WavMixer::mix2Wav(a, b, f.out, kTrailer);
    };
    EXPECT_FALSE(run(f.me, f.part));
    EXPECT_FALSE(exists(f.out));
    EXPECT_FALSE(run(f.part, f.me));
    EXPECT_FALSE(exists(f.out));
    EXPECT_FALSE(WavMixer::mix2Wav(f.me, f.me, f.dir.file("no/such/dir.wav"), kTrailer));
  }
}

// An input that opens but cannot be read (here a folder) fails the mix whichever side it is, also
// when the error comes from the read-ahead of the samples, and leaves no output behind.
TEST(WavMix, UnreadableInputFailsAndLeavesNoOutput) {
  for (bool twoChannels : {false, true}) {
    SCOPED_TRACE(twoChannels);
    MixFixture f;
    writeFile(f.me, wav(speechLike(200000, 1)));
    const std::string folder = f.dir.file("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const auto run = [&](const std::string& a, const std::string& b) {
      return twoChannels ? WavMixer::mix2Wav_2Channel(a, b, f.out, kTrailer)
                         : WavMixer::mix2Wav(a, b, f.out, kTrailer);
    };
    EXPECT_FALSE(run(f.me, folder));
    EXPECT_FALSE(exists(f.out));
    EXPECT_FALSE(run(folder, f.me));
    EXPECT_FALSE(exists(f.out));
  }
}

// A capture in another simple format is converted to 16-bit mono as it is read; one that would need
// resampling, or is not PCM, is refused and leaves no output.
TEST(WavMix, CaptureFormatsAreConvertedOrRefused) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t bits;
    std::uint16_t encoding;
    Bytes samples;
    Samples mono; // empty: refused
  };
  const Case cases[] = {
      {"8-bit", 1, 16000, 8, 1, {128, 255, 0}, {0, 127 * 256, -128 * 256}},
      {"stereo", 2, 16000, 16, 1, {0x10, 0, 0x30, 0, 0xFF, 0xFF, 0xFD, 0xFF}, {0x20, -2}},
      {"8-bit stereo", 2, 16000, 8, 1, {138, 148, 118, 128}, {15 * 256, -5 * 256}},
      {"44.1 kHz", 1, 44100, 16, 1, {1, 0, 2, 0}, {}},
      {"8 kHz", 1, 8000, 16, 1, {1, 0, 2, 0}, {}},
      {"24-bit", 1, 16000, 24, 1, {1, 0, 0, 2, 0, 0}, {}},
      {"float", 1, 16000, 32, 3, {0, 0, 0, 0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MixFixture f;
    Bytes capture = header(c.rate, static_cast<std::uint32_t>(c.samples.size()));
    capture[20] = static_cast<std::uint8_t>(c.encoding);
    capture[22] = static_cast<std::uint8_t>(c.channels);
    capture[34] = static_cast<std::uint8_t>(c.bits);
    capture.insert(capture.end(), c.samples.begin(), c.samples.end());
    writeFile(f.me, capture);
    writeFile(f.part, wav({}));
    const bool mixed = WavMixer::mix2Wav(f.me, f.part, f.out, kTrailer);
    const std::string copy = f.dir.file("copy.wav");
    const bool copied = WavMixer::copyCaptureWav(f.me, copy, kTrailer);
    if (c.mono.empty()) {
      EXPECT_FALSE(mixed);
      EXPECT_FALSE(copied);
      EXPECT_FALSE(exists(f.out));
      EXPECT_FALSE(exists(copy));
      EXPECT_FALSE(Mp3Encoder::audio_PCMtoMP3(f.me, f.dir.file("a.mp3"), kTrailer, 1));
      EXPECT_FALSE(exists(f.dir.file("a.mp3")));
      continue;
    }
    ASSERT_TRUE(mixed);
    ASSERT_TRUE(copied);
    for (const std::string& path : {f.out, copy}) {
      const Bytes out = readFile(path);
      ASSERT_EQ(out.size(), 46 + 2 * c.mono.size() + 813);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 46),
                header(16000, static_cast<std::uint32_t>(2 * c.mono.size())));
      EXPECT_EQ(samplesOf(out, 46, out.size() - 813), c.mono);
    }
  }
}

} // namespace
