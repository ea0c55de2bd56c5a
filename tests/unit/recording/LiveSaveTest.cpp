#include "recording/LiveSave.h"
#include "audio/Mp3Encoder.h"
#include "audio/RecordTrailer.h"
#include "audio/WavMixer.h"
#include "recording/RecordingFiles.h"
#include "support/CaptureFiles.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;
using namespace CaptureFiles;
namespace fs = std::filesystem;

const std::string kStamp = "03_04_2025 10_11_12";
const TrailerBytes kTrailer = RecordTrailer::build("me", "partner", 9, 1741083072.0);

// A recordings folder with its temporary folder, and the two captures of one recording in it.
struct Recording {
  TempDir dir;
  std::string records = dir.path() + "/";
  std::string temp = records + "tempfile/";
  std::string local = RecordingFiles::localCapture(temp, kStamp);
  std::string far = RecordingFiles::farCapture(temp, kStamp);
  Recording() { fs::create_directory(temp); }

  SaveRequest request() const {
    SaveRequest r;
    r.stamp = kStamp;
    r.infilename = local;
    r.outfilename = far;
    return r;
  }
  // Files left in the temporary folder besides the captures.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp)) {
      const std::string path = entry.path().string();
      if (path != local && path != far)
        names.push_back(entry.path().filename().string());
    }
    return names;
  }
  long long partialBytes() const {
    long long bytes = 0;
    for (const auto& entry : fs::directory_iterator(temp)) {
      if (entry.path().extension() == ".part")
        bytes += static_cast<long long>(fs::file_size(entry.path()));
    }
    return bytes;
  }
};

// Appends samples to a capture as the client does: header first, then pieces, the header's sizes
// rewritten after each.
class ClientWriter {
public:
  explicit ClientWriter(const std::string& path) : m_file(std::fopen(path.c_str(), "w+b")) {
    const Bytes h = header(16000, 0);
    std::fwrite(h.data(), 1, h.size(), m_file);
    std::fflush(m_file);
  }
  ~ClientWriter() { std::fclose(m_file); }
  void append(const std::uint8_t* bytes, std::size_t count) {
    std::fseek(m_file, 0, SEEK_END);
    std::fwrite(bytes, 1, count, m_file);
    m_data += count;
    const Bytes h = header(16000, static_cast<std::uint32_t>(m_data));
    std::fseek(m_file, 0, SEEK_SET);
    std::fwrite(h.data(), 1, h.size(), m_file);
    std::fflush(m_file);
  }

private:
  std::FILE* m_file;
  std::size_t m_data = 0;
};

// Waits up to two seconds for the live save to give up; its reason.
std::string awaitFailure(const LiveSave& live) {
  for (int i = 0; i < 200 && live.failure().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return live.failure();
}

Bytes bytesOf(const Samples& samples) {
  Bytes out(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(samples[i] & 0xFF);
    out[2 * i + 1] = static_cast<std::uint8_t>((samples[i] >> 8) & 0xFF);
  }
  return out;
}

// Writes both sides in pieces over a few of the live save's polls; the far side ends earlier and the
// local side with half a sample. between runs after each piece.
void playCall(const Recording& r, const std::function<void(int piece)>& between = {}) {
  const Bytes local = bytesOf(speechLike(3 * 16000, 1));
  const Bytes far = bytesOf(speechLike(3 * 16000 - 777, 2));
  ClientWriter localWriter(r.local);
  ClientWriter farWriter(r.far);
  constexpr int kPieces = 12;
  for (int piece = 0; piece < kPieces; ++piece) {
    for (auto [writer, bytes] : {std::pair{&localWriter, &local}, std::pair{&farWriter, &far}}) {
      const std::size_t from = bytes->size() * static_cast<std::size_t>(piece) / kPieces;
      const std::size_t to = bytes->size() * static_cast<std::size_t>(piece + 1) / kPieces;
      writer->append(bytes->data() + from, to - from);
    }
    if (between)
      between(piece);
    std::this_thread::sleep_for(std::chrono::milliseconds(LiveSave::kPollMilliseconds / 2));
  }
  const std::uint8_t half = 0x7F;
  localWriter.append(&half, 1);
}

struct LayoutCase {
  const char* name;
  bool mix;
  bool twoChannels;
  AudioFormat format;
};

const LayoutCase kLayouts[] = {
    {"mono mix WAV", true, false, AudioFormat::Wav},    {"two channels WAV", true, true, AudioFormat::Wav},
    {"sides WAV", false, false, AudioFormat::Wav},      {"mono mix MP3", true, false, AudioFormat::Mp3},
    {"two channels MP3", true, true, AudioFormat::Mp3}, {"sides MP3", false, false, AudioFormat::Mp3},
};

SaveRequest requestOf(const LayoutCase& c, const Recording& r) {
  SaveRequest request = r.request();
  request.options.recordFolder = r.records;
  request.options.mix2OneFile = c.mix;
  request.options.save2Channel = c.twoChannels;
  request.options.format = c.format;
  return request;
}

// The files the save from the captures makes of the same captures, as the pipeline calls it.
std::vector<Bytes> batchFiles(const LayoutCase& c, const Recording& r) {
  TempDir out;
  std::vector<Bytes> files;
  std::string placed;
  const bool mp3 = c.format == AudioFormat::Mp3;
  if (c.mix) {
    const std::string wav = out.file("mix.wav");
    EXPECT_TRUE(c.twoChannels ? WavMixer::mix2Wav_2Channel(r.local, r.far, wav, kTrailer, &placed)
                              : WavMixer::mix2Wav(r.local, r.far, wav, kTrailer, &placed));
    if (mp3) {
      EXPECT_TRUE(
          Mp3Encoder::audio_PCMtoMP3(wav, out.file("mix.mp3"), kTrailer, c.twoChannels ? 2 : 1, &placed));
    }
    files.push_back(readFile(placed));
    return files;
  }
  for (const std::string& side : {r.local, r.far}) {
    if (mp3) {
      EXPECT_TRUE(Mp3Encoder::audio_PCMtoMP3(side, out.file("side.mp3"), kTrailer, 1, &placed));
    } else {
      EXPECT_TRUE(WavMixer::copyCaptureWav(side, out.file("side.wav"), kTrailer, &placed));
    }
    files.push_back(readFile(placed));
    fs::remove(placed);
  }
  return files;
}

TEST(LiveSave, FollowsTheCallAndMakesTheFilesOfTheSaveFromTheCaptures) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.name);
    Recording r;
    auto live = LiveSave::start(requestOf(c, r));
    ASSERT_TRUE(live);
    long long partialDuringCall = 0;
    playCall(r, [&](int piece) {
      if (piece == 10)
        partialDuringCall = r.partialBytes();
    });
    // Samples were encoded while the call ran, not only at its end.
    EXPECT_GT(partialDuringCall, 4000);
    const auto results = live->finish(kTrailer);
    ASSERT_TRUE(results);
    const std::vector<Bytes> expected = batchFiles(c, r);
    ASSERT_EQ(results->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const LiveSave::Result& result = (*results)[i];
      ASSERT_FALSE(result.placed.empty());
      EXPECT_EQ(fs::path(result.placed).parent_path(), fs::path(r.records + "x").parent_path());
      EXPECT_TRUE(readFile(result.placed) == expected[i]) << result.placed;
    }
    if (c.mix) {
      EXPECT_EQ((*results)[0].captures, (std::vector<std::string>{r.local, r.far}));
      EXPECT_EQ(fs::path((*results)[0].placed).filename().string(),
                kStamp + (c.format == AudioFormat::Mp3 ? ".mp3" : ".wav"));
    } else {
      EXPECT_EQ((*results)[0].captures, std::vector<std::string>{r.local});
      EXPECT_EQ((*results)[1].captures, std::vector<std::string>{r.far});
    }
    // The captures stay for the caller to remove; nothing else is left behind.
    EXPECT_TRUE(exists(r.local) && exists(r.far));
    EXPECT_EQ(r.leftovers(), std::vector<std::string>{});
  }
}

// Whatever makes the captures unreadable as what was read of them, the live save ends, removes its
// output and leaves the recording to the save from the captures.
TEST(LiveSave, GivesUpWhenACaptureIsNoLongerWhatWasRead) {
  struct Case {
    const char* name;
    std::function<void(const Recording&)> spoil;
  };
  const Case cases[] = {
      {"shrinks", [](const Recording& r) { fs::resize_file(r.far, 46 + 100); }},
      {"is replaced",
       [](const Recording& r) {
         fs::remove(r.local);
         writeFile(r.local, wav(speechLike(3 * 16000, 5)));
       }},
      {"changes its format",
       [](const Recording& r) {
         Bytes data = readFile(r.far);
         data[22] = 2; // two channels
         writeFile(r.far, data);
       }},
      {"goes away", [](const Recording& r) { fs::remove(r.far); }},
      // The client started it over and wrote more than had been read before the live save looked:
      // it never shrank below what was read.
      {"is written over from its start",
       [](const Recording& r) { writeFile(r.local, wav(speechLike(4 * 16000, 6))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recording r;
    LogCapture log;
    auto live = LiveSave::start(requestOf(kLayouts[0], r));
    ASSERT_TRUE(live);
    playCall(r);
    c.spoil(r);
    EXPECT_FALSE(live->finish(kTrailer));
    EXPECT_FALSE(live->failure().empty());
    EXPECT_EQ(r.leftovers(), std::vector<std::string>{});
    EXPECT_FALSE(exists(r.records + kStamp + ".wav"));
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Live save stopped"), std::string::npos) << lines.back();
  }
}

// Noticed while the call goes on, not only at its end: the partial output is gone at once.
TEST(LiveSave, ACaptureThatShrinksDuringTheCallEndsTheLiveSaveThen) {
  Recording r;
  auto live = LiveSave::start(requestOf(kLayouts[3], r));
  ASSERT_TRUE(live);
  std::string failure;
  playCall(r, [&](int piece) {
    if (piece == 8) {
      fs::resize_file(r.local, 46);
      failure = awaitFailure(*live);
    }
  });
  EXPECT_NE(failure.find("shrank"), std::string::npos) << failure;
  EXPECT_EQ(r.partialBytes(), 0);
  EXPECT_FALSE(live->finish(kTrailer));
}

// A write that fails (here the file-size limit, as a full disk would) ends the live save at once, its
// partial output removed while the call goes on; the captures are untouched.
TEST(LiveSave, AFailedWriteRemovesThePartialOutput) {
  Recording r;
  // Two channels: twice a capture's size.
  auto live = LiveSave::start(requestOf(kLayouts[1], r));
  ASSERT_TRUE(live);
  struct rlimit before {};
  ::getrlimit(RLIMIT_FSIZE, &before);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = before;
  limited.rlim_cur = 150 * 1000; // above a capture (96 kB), below the output (192 kB)
  ::setrlimit(RLIMIT_FSIZE, &limited);
  playCall(r);
  const std::string failure = awaitFailure(*live);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_NE(failure.find("cannot write"), std::string::npos) << failure;
  EXPECT_EQ(r.partialBytes(), 0);
  EXPECT_FALSE(live->finish(kTrailer));
  EXPECT_EQ(r.leftovers(), std::vector<std::string>{});
  EXPECT_EQ(readFile(r.local).size(), 46u + 2 * 3 * 16000 + 1);
}

TEST(LiveSave, ACaptureTheClientNeverWroteLeavesTheSaveToTheEnd) {
  Recording r;
  auto live = LiveSave::start(requestOf(kLayouts[0], r));
  ASSERT_TRUE(live);
  writeFile(r.local, wav(speechLike(16000, 1)));
  EXPECT_FALSE(live->finish(kTrailer));
  EXPECT_EQ(r.leftovers(), std::vector<std::string>{});
}

TEST(LiveSave, AMixOfOneRecordedSideIsLeftToTheSaveAtTheEnd) {
  Recording r;
  SaveRequest request = requestOf(kLayouts[0], r);
  request.options.recordMe = false;
  EXPECT_FALSE(LiveSave::start(request));
  request.options.mix2OneFile = false;
  auto live = LiveSave::start(request);
  ASSERT_TRUE(live);
  playCall(r);
  const auto results = live->finish(kTrailer);
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 1u);
  EXPECT_EQ((*results)[0].captures, std::vector<std::string>{r.far});
}

} // namespace
