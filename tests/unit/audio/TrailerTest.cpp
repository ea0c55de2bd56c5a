#include "audio/RecordTrailer.h"
#include "audio/TrailerFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace TrailerLayout;
using ByteVector = std::vector<std::uint8_t>;

ByteVector readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteVector(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const ByteVector& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ByteVector lastTrailer(const std::string& path) {
  const ByteVector bytes = readFile(path);
  if (bytes.size() < kSize)
    return {};
  return ByteVector(bytes.end() - static_cast<std::ptrdiff_t>(kSize), bytes.end());
}

ByteVector field(const ByteVector& trailer, std::size_t offset, std::size_t size) {
  return ByteVector(trailer.begin() + static_cast<std::ptrdiff_t>(offset),
                    trailer.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

ByteVector textField(const std::string& text, std::size_t size) {
  ByteVector out(size, 0);
  std::copy(text.begin(), text.end(), out.begin());
  return out;
}

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

// A small recording: some audio bytes and a trailer.
struct RecordingFixture {
  TempDir dir;
  std::string path = dir.file("rec.wav");
  ByteVector audio = ByteVector(100, 0x55);
  RecordingFixture() {
    writeFile(path, audio);
    EXPECT_TRUE(
        TrailerFile::addRecordHeader(path, RecordTrailer::build("me.handle", "partner", 277, 1420070400.0)));
  }
};

TEST(RecordTrailer, BuildWritesEveryFieldAtItsOffset) {
  const TrailerBytes t = RecordTrailer::build("alice", "bob.smith", 62, 1420070400.0);
  const ByteVector bytes(t.begin(), t.end());
  ByteVector expected(kSize, 0);
  const std::string magic = "OV10";
  std::copy(magic.begin(), magic.end(), expected.begin());
  expected[139] = 1;
  expected[140] = 1;
  std::copy_n("alice", 5, expected.begin() + 141);
  std::copy_n("bob.smith", 9, expected.begin() + 205);
  expected[269] = 62;
  const std::uint8_t start[] = {0, 0, 0, 0, 0, 0x1C, 0x49, 0xA9, 0x1D, 0x40};
  std::copy(std::begin(start), std::end(start), expected.begin() + 285);
  EXPECT_EQ(bytes, expected);
}

TEST(RecordTrailer, DurationIsClampedToThirtyTwoBitsThenWidened) {
  struct Case {
    std::int64_t duration;
    ByteVector stored;
  };
  const Case cases[] = {
      {3600, {0x10, 0x0E, 0, 0, 0, 0, 0, 0}},
      {-5, {0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {std::int64_t{1} << 40, {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}},
      {-(std::int64_t{1} << 40), {0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    const TrailerBytes t = RecordTrailer::build("", "", c.duration, 0);
    EXPECT_EQ(field(ByteVector(t.begin(), t.end()), kDurationOffset, 8), c.stored);
  }
}

TEST(RecordTrailer, HandlesAreCutAtACharacterBoundaryLeavingAZero) {
  struct Case {
    std::string handle;
    std::string stored;
  };
  const std::string a62 = std::string(62, 'a');
  const Case cases[] = {
      {std::string(63, 'x'), std::string(63, 'x')},
      {std::string(64, 'y'), std::string(63, 'y')},
      {a62 + "\xC3\xA9", a62}, // a two-byte character would end at byte 64
      {"\xE4\xB8\xAD" + repeat("\xE6\x96\x87", 21), "\xE4\xB8\xAD" + repeat("\xE6\x96\x87", 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handle);
    const TrailerBytes t = RecordTrailer::build("", c.handle, 0, 0);
    const ByteVector bytes(t.begin(), t.end());
    EXPECT_EQ(field(bytes, kPartnerHandleOffset, kPartnerHandleSize), textField(c.stored, 64));
    EXPECT_EQ(RecordTrailer::readText(t, kPartnerHandleOffset, kPartnerHandleSize), c.stored);
  }
}

TEST(RecordTrailer, ReaderRulesForMagicAndText) {
  TrailerBytes t = RecordTrailer::build("me", "you", 1, 2.0);
  EXPECT_TRUE(RecordTrailer::isValid(t));

  // A remark field without any zero byte is read whole.
  std::fill_n(t.begin() + kRemarkOffset, kRemarkSize, std::uint8_t{'r'});
  EXPECT_EQ(RecordTrailer::readText(t, kRemarkOffset, kRemarkSize), std::string(256, 'r'));

  // Bytes that are not UTF-8 give no text, and the record field is absent.
  t[kPartnerHandleOffset] = 0xFF;
  const auto record = RecordTrailer::toRecord(t, "/x.wav");
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->partnerId().has_value());
  EXPECT_EQ(record->remark(), std::string(256, 'r'));
  EXPECT_EQ(record->callduration(), 1);
  EXPECT_EQ(record->calldate().toDouble(), 2.0);

  t[4] = '!'; // "OV10" not followed by its zero byte
  EXPECT_FALSE(RecordTrailer::isValid(t));
  EXPECT_FALSE(RecordTrailer::toRecord(t, "/x.wav"));
}

TEST(TrailerFile, AddedTrailerIsReadBackAsTheRecord) {
  RecordingFixture f;
  const ByteVector bytes = readFile(f.path);
  ASSERT_EQ(bytes.size(), f.audio.size() + kSize);
  EXPECT_EQ(ByteVector(bytes.begin(), bytes.begin() + 100), f.audio);

  const auto record = TrailerFile::readRecordFile(f.path);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->fileName(), f.path);
  EXPECT_EQ(record->partnerId(), "partner");
  EXPECT_EQ(record->remark(), "");
  EXPECT_EQ(record->callduration(), 277);
  EXPECT_EQ(record->calldate(), ExtendedFloat::fromDouble(1420070400.0));
  EXPECT_EQ(record->flag(), 0u);
}

TEST(TrailerFile, FilesWithoutATrailerAreNotRecords) {
  TempDir dir;
  ByteVector almost(kSize, 0);
  std::copy_n("OV10!", 5, almost.begin());
  const std::vector<std::pair<std::string, ByteVector>> files = {
      {"short.wav", ByteVector(kSize - 1, 0)},
      {"plain.wav", ByteVector(5000, 0x11)},
      {"nozero.wav", almost},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    writeFile(path, bytes);
    EXPECT_FALSE(TrailerFile::readRecordFile(path));
    // The rewrites refuse them and leave every byte as it was.
    EXPECT_FALSE(TrailerFile::modifyRecordHeader_remark(path, "note"));
    EXPECT_FALSE(TrailerFile::modifyRecordHeader_flag(path, 3));
    EXPECT_EQ(readFile(path), bytes);
  }
  EXPECT_FALSE(TrailerFile::readRecordFile(dir.file("missing.wav")));
  EXPECT_FALSE(TrailerFile::modifyRecordHeader_flag(dir.file("missing.wav"), 1));
}

TEST(TrailerFile, FlagIsRewrittenInPlace) {
  RecordingFixture f;
  const std::size_t length = readFile(f.path).size();
  ASSERT_TRUE(TrailerFile::modifyRecordHeader_flag(f.path, 5));
  const ByteVector t = lastTrailer(f.path);
  EXPECT_EQ(field(t, kFlagOffset, 8), (ByteVector{5, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(readFile(f.path).size(), length);
  EXPECT_EQ(TrailerFile::readRecordFile(f.path)->flag(), 5u);
}

TEST(TrailerFile, RemarkIsCutToSixtyUtf16UnitsAndStoredInPlace) {
  struct Case {
    std::string remark;
    std::string stored;
  };
  const std::string emoji = "\xF0\x9F\x98\x80"; // two UTF-16 units
  const Case cases[] = {
      {std::string(61, 'k'), std::string(60, 'k')},
      {repeat("\xE4\xB8\xAD", 60), repeat("\xE4\xB8\xAD", 60)}, // 180 bytes
      {repeat("\xE4\xB8\xAD", 70), repeat("\xE4\xB8\xAD", 60)},
      {std::string(59, 'e') + emoji, std::string(59, 'e')}, // the pair is not split
      {std::string(58, 'e') + emoji + "z", std::string(58, 'e') + emoji},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remark);
    RecordingFixture f;
    const std::size_t length = readFile(f.path).size();
    ASSERT_TRUE(TrailerFile::modifyRecordHeader_remark(f.path, c.remark));
    EXPECT_EQ(field(lastTrailer(f.path), kRemarkOffset, kRemarkSize), textField(c.stored, 256));
    EXPECT_EQ(readFile(f.path).size(), length);
    EXPECT_EQ(TrailerFile::readRecordFile(f.path)->remark(), c.stored);
  }
}

TEST(TrailerFile, ShorterRemarkLeavesNothingOfTheOldOne) {
  RecordingFixture f;
  ASSERT_TRUE(TrailerFile::modifyRecordHeader_remark(f.path, "confidential"));
  ASSERT_TRUE(TrailerFile::modifyRecordHeader_flag(f.path, 2));
  ASSERT_TRUE(TrailerFile::modifyRecordHeader_remark(f.path, "x"));
  const ByteVector bytes = readFile(f.path);
  EXPECT_EQ(bytes.size(), f.audio.size() + kSize);
  EXPECT_EQ(field(lastTrailer(f.path), kRemarkOffset, kRemarkSize), textField("x", 256));
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), std::begin("onfidential"), std::end("onfidential") - 1),
            bytes.end());
  // Still exactly one trailer, at the end.
  const std::string magic = "OV10";
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), magic.begin(), magic.end()) - bytes.begin(),
            static_cast<std::ptrdiff_t>(f.audio.size()));
  EXPECT_EQ(TrailerFile::readRecordFile(f.path)->flag(), 2u);
}

TEST(TrailerFile, RemarkThatIsNotUtf8IsRefused) {
  RecordingFixture f;
  const ByteVector before = readFile(f.path);
  EXPECT_FALSE(TrailerFile::modifyRecordHeader_remark(f.path, "bad\xFF"));
  EXPECT_EQ(readFile(f.path), before);
}

TEST(TrailerFile, LaterStartOrdersFirst) {
  RecordInfo early;
  RecordInfo late;
  early.setCalldate(ExtendedFloat::fromDouble(100.0));
  late.setCalldate(ExtendedFloat::fromDouble(100.5));
  EXPECT_TRUE(RecordInfo::startsLater(late, early));
  EXPECT_FALSE(RecordInfo::startsLater(early, late));
  EXPECT_FALSE(RecordInfo::startsLater(early, RecordInfo(early)));
}

} // namespace
