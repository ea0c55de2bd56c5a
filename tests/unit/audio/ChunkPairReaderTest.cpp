#include "audio/ChunkPairReader.h"
#include "audio/FileHandle.h"
#include "support/CaptureFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using CaptureFiles::writeFile;

constexpr std::size_t kChunk = 4; // samples: small, so a few bytes span several chunks

Bytes counting(std::size_t bytes, std::uint8_t start) {
  Bytes out(bytes);
  for (std::size_t i = 0; i < bytes; ++i)
    out[i] = static_cast<std::uint8_t>(start + i);
  return out;
}

struct Read {
  Bytes first;
  Bytes second;
  std::vector<std::size_t> sizes; // samples per chunk, in order
  bool failed = false;
};

// With releaseEarly, each chunk is handed back as soon as it was copied, as the mix does before it
// writes; otherwise the following next() hands it back.
Read readAll(const std::string& firstPath, const std::string& secondPath, bool readAhead,
             bool releaseEarly = false) {
  CaptureInput first(firstPath);
  CaptureInput second(secondPath);
  Read read;
  ChunkPairReader reader(first, second, kChunk, readAhead);
  for (int guard = 0; guard < 1000; ++guard) {
    const ChunkPairReader::Chunk chunk = reader.next();
    if (chunk.failed) {
      read.failed = true;
      break;
    }
    read.sizes.push_back(chunk.samples);
    read.first.insert(read.first.end(), chunk.first, chunk.first + 2 * chunk.samples);
    read.second.insert(read.second.end(), chunk.second, chunk.second + 2 * chunk.samples);
    if (releaseEarly)
      reader.release();
    if (chunk.samples < kChunk)
      break;
  }
  // Nothing follows the last chunk.
  const ChunkPairReader::Chunk after = reader.next();
  EXPECT_EQ(after.samples, 0u);
  EXPECT_FALSE(after.failed);
  return read;
}

// Samples after a capture header.
Bytes capture(const Bytes& samples) {
  Bytes out = CaptureFiles::header(16000, static_cast<std::uint32_t>(samples.size()));
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

Bytes silenced(const Bytes& bytes, std::size_t length) {
  Bytes out(length, 0);
  const std::size_t whole = std::min(length, bytes.size() / 2 * 2);
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(whole), out.begin());
  return out;
}

// The longer side decides the length, in whole samples; the other is filled with silence; every
// chunk is full but the last, which may be empty.
TEST(ChunkPairReader, ChunksFollowTheLongerSide) {
  struct Case {
    const char* name;
    std::size_t firstBytes;
    std::size_t secondBytes;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {
      {"empty", 0, 10, {4, 1}},
      {"both empty", 0, 0, {0}},
      {"one odd byte", 1, 0, {0}},
      {"part of a chunk", 6, 4, {3}},
      {"exactly two chunks", 16, 16, {4, 4, 0}},
      {"odd byte after a chunk", 9, 4, {4, 0}},
      {"second ends inside a sample", 22, 5, {4, 4, 3}},
      {"second empty", 12, 0, {4, 2}},
      {"second longer", 6, 20, {4, 4, 2}},
  };
  for (const auto& [readAhead, releaseEarly] :
       {std::pair{true, false}, {true, true}, {false, false}, {false, true}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (readAhead ? ", read ahead" : ", on demand") +
                   (releaseEarly ? ", released early" : ""));
      TempDir dir;
      const Bytes firstBytes = counting(c.firstBytes, 1);
      const Bytes secondBytes = counting(c.secondBytes, 101);
      writeFile(dir.file("first"), capture(firstBytes));
      writeFile(dir.file("second"), capture(secondBytes));
      const Read read = readAll(dir.file("first"), dir.file("second"), readAhead, releaseEarly);
      EXPECT_FALSE(read.failed);
      EXPECT_EQ(read.sizes, c.sizes);
      const std::size_t length = std::max(c.firstBytes / 2, c.secondBytes / 2) * 2;
      EXPECT_EQ(read.first, silenced(firstBytes, length));
      EXPECT_EQ(read.second, silenced(secondBytes, length));
    }
  }
}

TEST(ChunkPairReader, AReadErrorEndsTheChunks) {
  for (bool readAhead : {true, false}) {
    SCOPED_TRACE(readAhead);
    TempDir dir;
    writeFile(dir.file("first"), capture(counting(40, 1)));
    // A folder opened as a file reads with an error.
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
    EXPECT_TRUE(readAll(dir.file("first"), dir.file("folder"), readAhead).failed);
    EXPECT_TRUE(readAll(dir.file("folder"), dir.file("first"), readAhead).failed);
  }
}

// A consumer that gives up early (its output failed) must not leave the reader waiting forever.
TEST(ChunkPairReader, StopsWhenTheConsumerGivesUp) {
  TempDir dir;
  writeFile(dir.file("first"), capture(counting(4000, 1)));
  writeFile(dir.file("second"), capture(counting(4000, 2)));
  CaptureInput first(dir.file("first"));
  CaptureInput second(dir.file("second"));
  {
    ChunkPairReader reader(first, second, kChunk);
    EXPECT_EQ(reader.next().samples, kChunk);
  }
  // The reader ran at most two chunks ahead of the one handed out, and stopped there.
  EXPECT_LE(::lseek(first.fd(), 0, SEEK_CUR), static_cast<off_t>(46 + 3 * 2 * kChunk));
}

} // namespace
