#include "audio/OggOpusEncoder.h"
#include "audio/RecordTrailer.h"
#include "support/CaptureFiles.h"
#include "support/MediaCheck.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The Ogg Opus stream as RFC 7845 lays it out, read page by page from the file, and as ffmpeg decodes
// it: headers on pages of their own, granule positions that make the decode exactly as long as the
// input, a pre-skip that lines the decode up with the input, and the last page marked as the end.
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;
using namespace CaptureFiles;

const TrailerBytes kTrailer = RecordTrailer::build("me.self", "partner.one", 7, 1420070400.0);
constexpr int kDecodeRate = 48000;
constexpr std::size_t kUpsampling = 3; // 16 kHz in, 48 kHz out
constexpr std::uint8_t kContinued = 0x01;
constexpr std::uint8_t kBeginning = 0x02;
constexpr std::uint8_t kEnd = 0x04;

std::uint64_t le(const Bytes& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// Ogg's checksum of the page at [at, at + size): CRC-32 with polynomial 0x04C11DB7, no reflection,
// computed with the page's own checksum field (bytes 22 to 25) as zeros.
std::uint32_t pageCrc(const Bytes& file, std::size_t at, std::size_t size) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t byte = i >= 22 && i < 26 ? 0 : file[at + i];
    crc ^= static_cast<std::uint32_t>(byte) << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

struct Page {
  std::uint8_t flags = 0;
  std::int64_t granule = 0;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
  bool crcMatches = false;
  std::vector<Bytes> packets; // the packets that end on this page
};

struct OggFile {
  std::vector<Page> pages;
  std::size_t streamEnd = 0; // where the bytes after the last page begin
  bool packetLeftOpen = false;
};

// Reads pages from the start of the file for as long as they follow one another.
OggFile readPages(const Bytes& file) {
  OggFile ogg;
  Bytes partial;
  std::size_t at = 0;
  while (at + 27 <= file.size() && std::equal(file.begin() + static_cast<std::ptrdiff_t>(at),
                                              file.begin() + static_cast<std::ptrdiff_t>(at + 4), "OggS")) {
    const std::size_t segments = file[at + 26];
    std::size_t bodySize = 0;
    for (std::size_t s = 0; s < segments && at + 27 + s < file.size(); ++s)
      bodySize += file[at + 27 + s];
    const std::size_t size = 27 + segments + bodySize;
    if (file[at + 4] != 0 || at + size > file.size())
      break;
    Page page;
    page.flags = file[at + 5];
    page.granule = static_cast<std::int64_t>(le(file, at + 6, 8));
    page.serial = static_cast<std::uint32_t>(le(file, at + 14, 4));
    page.sequence = static_cast<std::uint32_t>(le(file, at + 18, 4));
    page.crcMatches = pageCrc(file, at, size) == le(file, at + 22, 4);
    std::size_t body = at + 27 + segments;
    for (std::size_t s = 0; s < segments; ++s) {
      const std::size_t lacing = file[at + 27 + s];
      partial.insert(partial.end(), file.begin() + static_cast<std::ptrdiff_t>(body),
                     file.begin() + static_cast<std::ptrdiff_t>(body + lacing));
      body += lacing;
      if (lacing < 255) {
        page.packets.push_back(partial);
        partial.clear();
      }
    }
    ogg.pages.push_back(page);
    at += size;
  }
  ogg.streamEnd = at;
  ogg.packetLeftOpen = !partial.empty();
  return ogg;
}

// The fields of the identification header.
struct OpusHead {
  int version = -1;
  int channels = 0;
  int preSkip = -1;
  std::uint32_t inputRate = 0;
  int gain = -1;
  int mappingFamily = -1;
};

std::optional<OpusHead> readHead(const Bytes& packet) {
  if (packet.size() != 19 || std::string(packet.begin(), packet.begin() + 8) != "OpusHead")
    return std::nullopt;
  OpusHead head;
  head.version = packet[8];
  head.channels = packet[9];
  head.preSkip = static_cast<int>(le(packet, 10, 2));
  head.inputRate = static_cast<std::uint32_t>(le(packet, 12, 4));
  head.gain = static_cast<int>(le(packet, 16, 2));
  head.mappingFamily = packet[18];
  return head;
}

// The comment header's vendor and comments; nothing when a length runs past the packet.
std::optional<std::vector<std::string>> readTags(const Bytes& packet) {
  if (packet.size() < 16 || std::string(packet.begin(), packet.begin() + 8) != "OpusTags")
    return std::nullopt;
  std::vector<std::string> texts;
  std::size_t at = 8;
  const auto text = [&]() -> bool {
    if (at + 4 > packet.size())
      return false;
    const std::size_t length = le(packet, at, 4);
    at += 4;
    if (length > packet.size() - at)
      return false;
    texts.emplace_back(packet.begin() + static_cast<std::ptrdiff_t>(at),
                       packet.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    return true;
  };
  if (!text() || at + 4 > packet.size())
    return std::nullopt;
  const std::size_t comments = le(packet, at, 4);
  at += 4;
  for (std::size_t i = 0; i < comments; ++i)
    if (!text())
      return std::nullopt;
  if (at != packet.size())
    return std::nullopt;
  return texts;
}

// frames of speech-like sound, one voice per channel.
Samples source(std::size_t frames, int channels) {
  const Samples left = speechLike(frames, 0);
  const Samples right = speechLike(frames, 2);
  Samples out;
  for (std::size_t i = 0; i < frames; ++i) {
    out.push_back(left[i]);
    if (channels == 2)
      out.push_back(right[i]);
  }
  return out;
}

struct Encoded {
  Bytes file;
  OggFile ogg;
  std::string path;
};

Encoded encode(const TempDir& dir, const Samples& input, int channels) {
  const std::string wavPath = dir.file("in.wav");
  writeFile(wavPath, wav(input));
  Encoded encoded;
  encoded.path = dir.file("out.opus");
  EXPECT_TRUE(OggOpusEncoder::audio_PCMtoOpus(wavPath, encoded.path, kTrailer, channels, nullptr));
  encoded.file = readFile(encoded.path);
  encoded.ogg = readPages(encoded.file);
  return encoded;
}

class OggOpusStream : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(MediaCheck::available()) << "ffmpeg/ffprobe missing: run scripts/install-deps.sh";
  }
};

// Lengths at the edges of a 20 ms frame (320 samples), where the encoder's look-ahead needs one more
// frame or not, and over several pages.
constexpr std::size_t kFrame = static_cast<std::size_t>(OggOpusEncoder::kFrameSamples);
const std::size_t kLengths[] = {
    0,          1,      kFrame - 40, kFrame - 39,
    kFrame - 1, kFrame, kFrame + 1,  3 * OggOpusEncoder::kPacketsPerPage* kFrame + 7};

const std::string kNothingWritten =
    "Output file is empty, nothing was encoded (check -ss / -t / -frames parameters if used)\n";

TEST_F(OggOpusStream, DecodesToExactlyTheInputsLengthWithoutAWarning) {
  for (const int channels : {1, 2}) {
    for (const std::size_t frames : kLengths) {
      SCOPED_TRACE("channels " + std::to_string(channels) + ", samples " + std::to_string(frames));
      TempDir dir;
      const Encoded encoded = encode(dir, source(frames, channels), channels);
      ASSERT_GE(encoded.ogg.pages.size(), 3u);
      const auto head = readHead(encoded.ogg.pages.front().packets.at(0));
      ASSERT_TRUE(head);
      EXPECT_EQ(encoded.ogg.pages.back().granule,
                head->preSkip + static_cast<std::int64_t>(frames * kUpsampling));

      const MediaCheck::Decoded decoded = MediaCheck::decode(encoded.path, "warning");
      EXPECT_EQ(decoded.status, 0);
      // ffmpeg's own notice that it wrote nothing is the only word it has for an empty call.
      EXPECT_EQ(decoded.errors, frames == 0 ? kNothingWritten : "");
      EXPECT_EQ(decoded.samples.size(), frames * kUpsampling * static_cast<std::size_t>(channels));
    }
  }
}

TEST_F(OggOpusStream, PagesFollowTheOggOpusLayoutAndTheTrailerFollowsTheLastPage) {
  const std::size_t frames = 4 * 16000 + 123;
  for (const int channels : {1, 2}) {
    SCOPED_TRACE("channels " + std::to_string(channels));
    TempDir dir;
    const Encoded encoded = encode(dir, source(frames, channels), channels);
    const std::vector<Page>& pages = encoded.ogg.pages;
    ASSERT_GE(pages.size(), 6u); // headers, four seconds or more, the end
    EXPECT_FALSE(encoded.ogg.packetLeftOpen);
    ASSERT_EQ(encoded.ogg.streamEnd + kTrailer.size(), encoded.file.size());
    EXPECT_EQ(
        Bytes(encoded.file.begin() + static_cast<std::ptrdiff_t>(encoded.ogg.streamEnd), encoded.file.end()),
        Bytes(kTrailer.begin(), kTrailer.end()));

    // The identification header, alone on the first page, the only one that begins the stream.
    ASSERT_EQ(pages[0].packets.size(), 1u);
    EXPECT_EQ(pages[0].flags, kBeginning);
    EXPECT_EQ(pages[0].granule, 0);
    const auto head = readHead(pages[0].packets[0]);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->version, 1);
    EXPECT_EQ(head->channels, channels);
    EXPECT_EQ(head->inputRate, 16000u);
    EXPECT_EQ(head->gain, 0);
    EXPECT_EQ(head->mappingFamily, 0);
    EXPECT_GT(head->preSkip, 0);
    EXPECT_LT(head->preSkip, 960); // the look-ahead is less than one 20 ms frame at 48 kHz

    // The comment header, alone on the second page.
    ASSERT_EQ(pages[1].packets.size(), 1u);
    EXPECT_EQ(pages[1].flags, 0);
    EXPECT_EQ(pages[1].granule, 0);
    const auto tags = readTags(pages[1].packets[0]);
    ASSERT_TRUE(tags);
    ASSERT_EQ(tags->size(), 2u);
    EXPECT_EQ(tags->at(0).rfind("libopus", 0), 0u) << tags->at(0);
    EXPECT_EQ(tags->at(1), "ENCODER=Orvane Recorder");

    // The audio: one stream, pages in sequence with good checksums, each at most a second long, and
    // only the last one ends the stream, at the input's length after the pre-skip.
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i));
      EXPECT_EQ(pages[i].serial, pages[0].serial);
      EXPECT_EQ(pages[i].sequence, i);
      EXPECT_TRUE(pages[i].crcMatches);
      if (i < 2)
        continue;
      EXPECT_EQ(pages[i].flags, i + 1 == pages.size() ? kEnd : 0);
      EXPECT_FALSE(pages[i].flags & kContinued);
      EXPECT_GE(pages[i].packets.size(), 1u);
      EXPECT_LE(pages[i].packets.size(), static_cast<std::size_t>(OggOpusEncoder::kPacketsPerPage));
      EXPECT_GT(pages[i].granule, previous);
      EXPECT_LE(pages[i].granule - previous, kDecodeRate);
      previous = pages[i].granule;
    }
    EXPECT_EQ(pages.back().granule, head->preSkip + static_cast<std::int64_t>(frames * kUpsampling));
  }
}

// A pre-skip that did not match the encoder's delay would shift the whole call against the other
// side's recording and against its timestamps.
TEST_F(OggOpusStream, ThePreSkipLinesTheDecodeUpWithTheInput) {
  const std::size_t frames = 2 * 16000;
  for (const int channels : {1, 2}) {
    SCOPED_TRACE("channels " + std::to_string(channels));
    TempDir dir;
    const Samples input = source(frames, channels);
    const Encoded encoded = encode(dir, input, channels);
    const MediaCheck::Decoded decoded = MediaCheck::decode(encoded.path);
    ASSERT_EQ(decoded.samples.size(), input.size() * kUpsampling);
    const auto width = static_cast<std::size_t>(channels);
    // Every third decoded sample against the input, shifted by up to a millisecond either way.
    int bestShift = 0;
    double bestSnr = -1e9;
    for (int shift = -48; shift <= 48; ++shift) {
      double signal = 0;
      double noise = 0;
      for (std::size_t i = 100; i + 100 < frames; ++i) {
        for (std::size_t c = 0; c < width; ++c) {
          const double in = input[i * width + c];
          const auto at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i * kUpsampling) + shift);
          const double out = decoded.samples[at * width + c];
          signal += in * in;
          noise += (in - out) * (in - out);
        }
      }
      const double snr = 10 * std::log10(signal / noise);
      if (snr > bestSnr) {
        bestSnr = snr;
        bestShift = shift;
      }
    }
    EXPECT_EQ(bestShift, 0);
    EXPECT_GT(bestSnr, 10.0);
  }
}

} // namespace
