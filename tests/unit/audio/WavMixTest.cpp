#include "audio/AudioFileManager.h"
#include "audio/RecordTrailer.h"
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
  ASSERT_TRUE(AudioFileManager::mix2Wav(f.me, f.part, f.out, kTrailer));
  const Bytes out = readFile(f.out);
  ASSERT_EQ(out.size(), 46 + 12 + 813u);
  const Bytes input = readFile(f.me);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 46), Bytes(input.begin(), input.begin() + 46));
  EXPECT_EQ(samplesOf(out, 46, 58), (Samples{3000, 32767, -32768, 32767, -32768, 0}));
  EXPECT_EQ(tail(out, 813), Bytes(kTrailer.begin(), kTrailer.end()));
}

// The first input alone decides the length; a far side that ended adds silence, and one that is
// longer is cut.
TEST(WavMix, FirstInputDecidesTheLength) {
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
  const Case cases[] = {
      {"header only", headerOnly, wav({9, 9}), {}},
      {"odd length", oddFirst, wav({10, 20, 30, 40}), {11, 22, 33}},
      {"shorter than a header", shortHeader, wav({9}), {}},
      {"far side shorter", wav({1, 2, 3, 4}), wav({100}), {101, 2, 3, 4}},
      {"far side longer", wav({1, 2}), wav({10, 20, 30, 40}), {11, 22}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MixFixture f;
    writeFile(f.me, c.first);
    writeFile(f.part, c.second);
    ASSERT_TRUE(AudioFileManager::mix2Wav(f.me, f.part, f.out, kTrailer));
    const Bytes out = readFile(f.out);
    ASSERT_EQ(out.size(), 46 + 2 * c.mono.size() + 813);
    Bytes expectedHeader(c.first.begin(),
                         c.first.begin() +
                             std::min<std::ptrdiff_t>(46, static_cast<std::ptrdiff_t>(c.first.size())));
    expectedHeader.resize(46, 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 46), expectedHeader);
    EXPECT_EQ(samplesOf(out, 46, out.size() - 813), c.mono);
    EXPECT_EQ(tail(out, 813), Bytes(kTrailer.begin(), kTrailer.end()));

    ASSERT_TRUE(AudioFileManager::mix2Wav_2Channel(f.me, f.part, f.out, kTrailer));
    const Bytes stereo = readFile(f.out);
    const std::size_t data = 4 * c.mono.size();
    ASSERT_EQ(stereo.size(), 46 + data + 813);
    EXPECT_EQ(le16(stereo, 22), 2);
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
  ASSERT_TRUE(AudioFileManager::mix2Wav_2Channel(f.me, f.part, f.out, kTrailer));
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
  ASSERT_TRUE(AudioFileManager::mix2Wav(f.me, f.part, f.out, kTrailer));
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
      return twoChannels ? AudioFileManager::mix2Wav_2Channel(a, b, f.out, kTrailer)
                         : AudioFileManager::mix2Wav(a, b, f.out, kTrailer);
    };
    EXPECT_FALSE(run(f.me, f.part));
    EXPECT_FALSE(exists(f.out));
    EXPECT_FALSE(run(f.part, f.me));
    EXPECT_FALSE(exists(f.out));
    EXPECT_FALSE(AudioFileManager::mix2Wav(f.me, f.me, f.dir.file("no/such/dir.wav"), kTrailer));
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
      return twoChannels ? AudioFileManager::mix2Wav_2Channel(a, b, f.out, kTrailer)
                         : AudioFileManager::mix2Wav(a, b, f.out, kTrailer);
    };
    EXPECT_FALSE(run(f.me, folder));
    EXPECT_FALSE(exists(f.out));
    EXPECT_FALSE(run(folder, f.me));
    EXPECT_FALSE(exists(f.out));
  }
}

} // namespace
