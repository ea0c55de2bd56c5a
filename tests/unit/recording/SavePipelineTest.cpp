#include "recording/SavePipeline.h"
#include "audio/TrailerFile.h"
#include "audio/TrailerLayout.h"
#include "config/ConfigObject.h"
#include "config/MemoryPreferencesStore.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "recording/RecordSaver.h"
#include "support/CaptureFiles.h"
#include "support/FixedSystemInfo.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Flushes of files whose path holds a given part fail, as on a disk reporting a write error; the
// save calls this instead of the C library's.
std::atomic<const char*> failingFlushName{nullptr};

extern "C" int fdatasync(int fd) {
  if (const char* part = failingFlushName.load()) {
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    const std::string path(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (path.find(part) != std::string::npos) {
      errno = EIO;
      return -1;
    }
  }
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

namespace {

// Files whose path holds part; an output is flushed under its temporary name ".<name>.<tag>.part".
void failFlushOf(const char* part) {
  failingFlushName = part;
}

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;
using namespace CaptureFiles;
namespace fs = std::filesystem;

const std::string kStamp = "03_05_2014 09_07_03";
constexpr std::size_t kCaptureSamples = 50000; // 100 KB of samples per side

struct Event {
  bool result;
  std::string fileName; // relative to the recordings folder
  bool operator==(const Event& o) const { return result == o.result && fileName == o.fileName; }
};
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << (e.result ? "true " : "false ") << e.fileName;
}

struct Settings {
  bool mix = true;
  bool twoChannels = false;
  bool mp3 = false;
  bool me = true;
  bool partner = true;
};

// A recordings folder with its temporary folder, private settings and a private event centre.
struct SaveFixture {
  TempDir dir;
  FixedSystemInfo systemInfo;
  std::shared_ptr<MemoryPreferencesStore> store = std::make_shared<MemoryPreferencesStore>();
  std::unique_ptr<ConfigObject> config;
  EventCenter events;
  EventObserver observer;
  std::mutex mutex;
  std::vector<Event> posted;
  std::vector<EventPayload> payloads;
  std::string folder;
  std::string temp;
  SaveRequest request;

  SaveFixture() {
    systemInfo.documents = dir.path();
    config = std::make_unique<ConfigObject>(store, systemInfo);
    folder = dir.path() + "/rec/";
    temp = dir.path() + "/tmp/";
    fs::create_directories(folder);
    fs::create_directories(temp);
    config->setRecordPath(folder);
    observer = events.addObserver(EventName::SaveRecordResult, [this](const EventPayload& p) {
      std::lock_guard<std::mutex> lock(mutex);
      const std::string name = *p.text(EventKey::FileName);
      posted.push_back({*p.integer(EventKey::Result) == 1,
                        name.rfind(folder, 0) == 0 ? name.substr(folder.size()) : name});
      payloads.push_back(p);
    });
    request.skypeid = "me.handle";
    request.partnerid = "far.handle";
    request.duration = 4000000000LL; // beyond 32 bits: stored clamped
    request.startdate = 1394010423.0;
    request.stamp = kStamp;
    request.infilename = temp + kStamp + "_me.wav";
    request.outfilename = temp + kStamp + "_part.wav";
    request.outputfilename = folder + kStamp + ".wav";
  }

  void apply(const Settings& s) {
    config->setMix2OneFile(s.mix);
    config->setSave2Channel(s.twoChannels);
    config->setAudioFormat(std::int64_t{s.mp3 ? 1 : 0});
    config->setRecordMe(s.me);
    config->setRecordPartner(s.partner);
  }

  void writeCaptures(bool me = true, bool part = true) {
    if (me)
      writeFile(request.infilename, wav(speechLike(kCaptureSamples, 1)));
    if (part)
      writeFile(request.outfilename, wav(speechLike(kCaptureSamples, 2)));
  }

  // The save follows the settings as they are when it runs, as a recording started now would.
  void run() {
    request.options = SaveOptions::fromSettings(*config);
    SavePipeline(events).thd_doSaveRecordFile(request);
  }

  std::set<std::string> folderFiles() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      names.insert(e.path().filename().string());
    return names;
  }
};

std::uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Channels of a finished file: the WAV header's field, or the first MP3 frame's channel mode.
int channelsOf(const std::string& path) {
  const Bytes b = readFile(path);
  if (b.size() > 4 && b[0] == 'R')
    return le16(b, 22);
  if (b.size() > 4 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0)
    return (b[3] >> 6) == 3 ? 1 : 2;
  return 0;
}

void expectSaveTrailer(const std::string& path) {
  const Bytes b = readFile(path);
  ASSERT_GT(b.size(), TrailerLayout::kSize);
  const Bytes t(b.end() - static_cast<std::ptrdiff_t>(TrailerLayout::kSize), b.end());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t[141])), "me.handle");
  const auto record = TrailerFile::readRecordFile(path);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->partnerId(), "far.handle");
  EXPECT_EQ(record->callduration(), 2147483647);
  EXPECT_EQ(record->calldate().toDouble(), 1394010423.0);
  EXPECT_EQ(record->flag(), 0u);
  EXPECT_EQ(record->remark(), "");
}

struct OutcomeCase {
  const char* name;
  Settings settings;
  bool haveMe;
  bool havePart;
  std::vector<Event> events;
  std::vector<int> channels;          // of each file named by a true event
  std::set<std::string> capturesLeft; // "me", "part"
};

TEST(SavePipeline, EveryLayoutAndFormatEndsAsItsFinishedFiles) {
  const std::string s = kStamp;
  const OutcomeCase cases[] = {
      {"mono wav", {true, false, false}, true, true, {{true, s + ".wav"}}, {1}, {}},
      {"two-channel wav", {true, true, false}, true, true, {{true, s + ".wav"}}, {2}, {}},
      {"mono mp3", {true, false, true}, true, true, {{true, s + ".mp3"}}, {1}, {}},
      {"two-channel mp3", {true, true, true}, true, true, {{true, s + ".mp3"}}, {2}, {}},
      {"mix, microphone missing", {true, false, true}, false, true, {{true, s + "_part.wav"}}, {1}, {}},
      {"mix, far side missing", {true, true, false}, true, false, {{true, s + "_me.wav"}}, {1}, {}},
      {"mix, both missing", {true, false, false}, false, false, {{false, s + ".wav"}}, {}, {}},
      {"sides wav",
       {false, false, false},
       true,
       true,
       {{true, s + "_me.wav"}, {true, s + "_part.wav"}},
       {1, 1},
       {}},
      {"sides mp3",
       {false, true, true},
       true,
       true,
       {{true, s + "_me.mp3"}, {true, s + "_part.mp3"}},
       {1, 1},
       {}},
      {"far side only",
       {false, false, false, false, true},
       true,
       true,
       {{true, s + "_part.wav"}},
       {1},
       {"me"}},
      {"no side", {false, false, true, false, false}, true, true, {}, {}, {"me", "part"}},
      {"enabled side never captured",
       {false, false, false, true, false},
       false,
       true,
       {{false, s + "_me.wav"}},
       {},
       {"part"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveFixture f;
    f.apply(c.settings);
    f.writeCaptures(c.haveMe, c.havePart);
    f.run();
    EXPECT_EQ(f.posted, c.events);
    std::set<std::string> expectedFiles;
    std::size_t i = 0;
    for (const auto& e : c.events) {
      if (!e.result)
        continue;
      expectedFiles.insert(e.fileName);
      EXPECT_EQ(channelsOf(f.folder + e.fileName), c.channels.at(i++)) << e.fileName;
      expectSaveTrailer(f.folder + e.fileName);
    }
    EXPECT_EQ(f.folderFiles(), expectedFiles); // no intermediate or header-only file is left
    EXPECT_EQ(exists(f.request.infilename), c.capturesLeft.count("me") == 1);
    EXPECT_EQ(exists(f.request.outfilename), c.capturesLeft.count("part") == 1);
    for (const auto& p : f.payloads) {
      EXPECT_EQ(p.text(EventKey::InFileName), f.request.infilename);
      EXPECT_EQ(p.text(EventKey::OutFileName), f.request.outfilename);
    }
  }
}

// A disk that fails to flush the MP3: the mixed WAV is the one recording left.
TEST(SavePipeline, FailedMp3FlushKeepsOnlyTheMixedWav) {
  for (bool twoChannels : {false, true}) {
    SCOPED_TRACE(twoChannels);
    SaveFixture f;
    f.apply({true, twoChannels, true});
    f.writeCaptures();
    failFlushOf(".mp3.");
    f.run();
    failFlushOf(nullptr);
    EXPECT_EQ(f.posted, (std::vector<Event>{{true, kStamp + ".wav"}}));
    expectSaveTrailer(f.folder + kStamp + ".wav");
    EXPECT_EQ(f.folderFiles(), (std::set<std::string>{kStamp + ".wav"}));
    EXPECT_FALSE(exists(f.request.infilename));
    EXPECT_FALSE(exists(f.request.outfilename));
  }
}

// An existing file under the name is never touched; the recording takes the next free name.
TEST(SavePipeline, CopyOntoAnExistingRecordingKeepsBoth) {
  SaveFixture f;
  f.apply({false, false, false, true, false});
  f.writeCaptures();
  const Bytes earlier = {1, 2, 3};
  writeFile(f.folder + kStamp + "_me.wav", earlier);
  f.run();
  EXPECT_EQ(f.posted, (std::vector<Event>{{true, kStamp + "_me-1.wav"}}));
  EXPECT_EQ(readFile(f.folder + kStamp + "_me.wav"), earlier);
  expectSaveTrailer(f.folder + kStamp + "_me-1.wav");
  EXPECT_FALSE(exists(f.request.infilename));
}

TEST(SavePipeline, RecordingsFolderIsReadAtSaveTime) {
  SaveFixture f;
  f.apply({true, false, false});
  f.writeCaptures();
  const std::string moved = f.dir.path() + "/elsewhere/";
  f.config->setRecordPath(moved);
  f.run();
  EXPECT_TRUE(exists(moved + kStamp + ".wav"));
  ASSERT_EQ(f.payloads.size(), 1u);
  EXPECT_EQ(f.payloads[0].text(EventKey::FileName), moved + kStamp + ".wav");
}

// A full disk, simulated by a file-size limit in a child process: whatever the pipeline could not
// write completely, the captures it came from stay, and every event says false.
TEST(SavePipeline, FullDiskLeavesEveryCaptureInPlace) {
  const std::size_t captureBytes = 46 + 2 * kCaptureSamples;
  struct Case {
    const char* name;
    Settings settings;
    rlim_t limit;
    std::vector<Event> events;
  };
  const std::string s = kStamp;
  const Case cases[] = {
      {"mix and its fallback copies",
       {true, false, false},
       40000,
       {{false, s + "_me.wav"}, {false, s + "_part.wav"}}},
      {"two-channel mix",
       {true, true, true},
       captureBytes + 400,
       {{false, s + "_me.wav"}, {false, s + "_part.wav"}}},
      {"encoding, then copy", {false, false, true}, 1500, {{false, s + "_me.wav"}, {false, s + "_part.wav"}}},
      {"copy", {false, false, false}, 60000, {{false, s + "_me.wav"}, {false, s + "_part.wav"}}},
      {"trailer after the copy",
       {false, false, false},
       captureBytes + 400,
       {{false, s + "_me.wav"}, {false, s + "_part.wav"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveFixture f;
    f.apply(c.settings);
    f.writeCaptures();
    const Bytes me = readFile(f.request.infilename);
    const Bytes part = readFile(f.request.outfilename);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeFds[0]);
      std::signal(SIGXFSZ, SIG_IGN); // writes past the limit fail with EFBIG instead
      const rlimit limit{c.limit, c.limit};
      setrlimit(RLIMIT_FSIZE, &limit);
      f.run();
      std::string report;
      for (const auto& e : f.posted)
        report += (e.result ? "1" : "0") + e.fileName + "\n";
      const ssize_t written = write(pipeFds[1], report.data(), report.size());
      _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    close(pipeFds[1]);
    std::string report;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
      report.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::vector<Event> events;
    std::size_t at = 0;
    while (at < report.size()) {
      const std::size_t end = report.find('\n', at);
      events.push_back({report[at] == '1', report.substr(at + 1, end - at - 1)});
      at = end + 1;
    }
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(readFile(f.request.infilename), me);
    EXPECT_EQ(readFile(f.request.outfilename), part);
    EXPECT_TRUE(f.folderFiles().empty()); // no partial file looks like a recording
  }
}

Samples samplesOf(const Bytes& b, std::size_t from, std::size_t to) {
  Samples out;
  for (std::size_t i = from; i + 1 < to; i += 2)
    out.push_back(static_cast<std::int16_t>(le16(b, i)));
  return out;
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The samples of a finished WAV recording, checked against its header.
Samples recordedSamples(const std::string& path, int channels) {
  const Bytes b = readFile(path);
  if (b.size() < 46 + TrailerLayout::kSize)
    return {};
  const std::size_t data = b.size() - 46 - TrailerLayout::kSize;
  EXPECT_EQ(le32(b, 42), data);
  EXPECT_EQ(le32(b, 4), data + 38);
  EXPECT_EQ(le16(b, 22), channels);
  EXPECT_EQ(le32(b, 24), 16000u);
  EXPECT_EQ(le32(b, 28), 32000u * static_cast<std::uint32_t>(channels));
  return samplesOf(b, 46, 46 + data);
}

// Whatever the microphone capture holds, the far side's audio is saved in full: the recording is as
// long as the longer side, its header describes what was written, and the captures go only then.
TEST(SavePipeline, ShortOrEmptyMicrophoneCaptureKeepsTheFarSide) {
  const Samples far = speechLike(20000, 2);
  const Samples mic = speechLike(3000, 1);
  Bytes sizeZero = wav(mic);
  std::fill(sizeZero.begin() + 40, sizeZero.begin() + 46, 0);
  std::fill(sizeZero.begin() + 4, sizeZero.begin() + 8, 0);
  Bytes sizeHuge = wav(mic);
  std::fill(sizeHuge.begin() + 42, sizeHuge.begin() + 46, 0xFF);
  std::fill(sizeHuge.begin() + 4, sizeHuge.begin() + 8, 0xFF);
  struct Case {
    const char* name;
    std::optional<Bytes> capture; // none: missing
    Samples micSamples;
  };
  const Case cases[] = {
      {"missing", std::nullopt, {}},
      {"empty", Bytes{}, {}},
      {"header only", header(16000, 0), {}},
      {"shorter than a header", Bytes(20, 0), {}},
      {"shorter", wav(mic), mic},
      {"header size 0", sizeZero, mic},
      {"header size huge", sizeHuge, mic},
  };
  for (bool twoChannels : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (twoChannels ? ", two channels" : ", mono"));
      SaveFixture f;
      f.apply({true, twoChannels, false});
      if (c.capture)
        writeFile(f.request.infilename, *c.capture);
      writeFile(f.request.outfilename, wav(far));
      f.run();
      ASSERT_EQ(f.posted.size(), 1u);
      ASSERT_TRUE(f.posted[0].result);
      const std::string saved = f.folder + f.posted[0].fileName;
      expectSaveTrailer(saved);
      const bool mixed = c.capture.has_value();
      EXPECT_EQ(f.posted[0].fileName, kStamp + (mixed ? ".wav" : "_part.wav"));
      const Samples samples = recordedSamples(saved, mixed && twoChannels ? 2 : 1);
      Samples expected;
      for (std::size_t i = 0; i < far.size(); ++i) {
        const int micSample = i < c.micSamples.size() ? c.micSamples[i] : 0;
        if (mixed && twoChannels) {
          expected.push_back(static_cast<std::int16_t>(micSample));
          expected.push_back(far[i]);
        } else {
          expected.push_back(static_cast<std::int16_t>(std::clamp(micSample + far[i], -32768, 32767)));
        }
      }
      EXPECT_EQ(samples, expected);
      EXPECT_FALSE(exists(f.request.infilename));
      EXPECT_FALSE(exists(f.request.outfilename));
    }
  }
}

// A microphone capture in another format: converted when that is simple, else refused with its own
// failure event and a log line, the capture kept; the far side is saved on its own either way.
TEST(SavePipeline, CaptureInAnotherFormatIsConvertedOrKept) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t bits;
    bool converted;
  };
  const Case cases[] = {
      {"stereo", 2, 16000, 16, true},
      {"8-bit", 1, 16000, 8, true},
      {"44.1 kHz", 1, 44100, 16, false},
  };
  for (bool mix : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mix ? ", mixed" : ", per side"));
      SaveFixture f;
      f.apply({mix, false, !mix});
      Bytes capture = header(c.rate, 4000);
      capture[22] = static_cast<std::uint8_t>(c.channels);
      capture[34] = static_cast<std::uint8_t>(c.bits);
      capture.resize(capture.size() + 4000, 0x80);
      writeFile(f.request.infilename, capture);
      writeFile(f.request.outfilename, wav(speechLike(kCaptureSamples, 2)));
      LogCapture log;
      f.run();
      std::vector<Event> expected;
      if (c.converted)
        expected = mix ? std::vector<Event>{{true, kStamp + ".wav"}}
                       : std::vector<Event>{{true, kStamp + "_me.mp3"}, {true, kStamp + "_part.mp3"}};
      else
        expected = {{false, kStamp + "_me.wav"}, {true, kStamp + (mix ? "_part.wav" : "_part.mp3")}};
      EXPECT_EQ(f.posted, expected);
      EXPECT_EQ(exists(f.request.infilename), !c.converted);
      EXPECT_FALSE(exists(f.request.outfilename));
      if (!c.converted) {
        const auto lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
          return line.find(f.request.infilename) != std::string::npos &&
                 line.find("44100 Hz") != std::string::npos;
        }));
      }
    }
  }
}

// A link planted at an output's name, pointing outside the folder or nowhere, is neither followed
// nor replaced: the recording takes the next free name.
TEST(SavePipeline, PlantedLinksAtOutputNamesAreLeftAlone) {
  const std::string s = kStamp;
  struct Case {
    const char* name;
    Settings settings;
    std::vector<std::string> planted;
    std::vector<Event> events;
  };
  const Case cases[] = {
      {"mono wav", {true, false, false}, {s + ".wav"}, {{true, s + "-1.wav"}}},
      {"two-channel wav", {true, true, false}, {s + ".wav"}, {{true, s + "-1.wav"}}},
      {"mono mp3", {true, false, true}, {s + ".wav", s + ".mp3"}, {{true, s + "-1.mp3"}}},
      {"mp3 beside a free wav name", {true, true, true}, {s + ".mp3"}, {{true, s + "-1.mp3"}}},
      {"sides wav",
       {false, false, false},
       {s + "_me.wav", s + "_part.wav"},
       {{true, s + "_me-1.wav"}, {true, s + "_part-1.wav"}}},
      {"sides mp3",
       {false, false, true},
       {s + "_me.mp3", s + "_part.mp3"},
       {{true, s + "_me-1.mp3"}, {true, s + "_part-1.mp3"}}},
  };
  for (bool dangling : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (dangling ? ", dangling links" : ", links to a file outside"));
      SaveFixture f;
      f.apply(c.settings);
      f.writeCaptures();
      const Bytes outsideBytes = {'k', 'e', 'e', 'p'};
      std::vector<std::string> targets;
      for (std::size_t i = 0; i < c.planted.size(); ++i) {
        targets.push_back(f.dir.path() + "/outside" + std::to_string(i));
        if (!dangling)
          writeFile(targets.back(), outsideBytes);
        ASSERT_EQ(::symlink(targets.back().c_str(), (f.folder + c.planted[i]).c_str()), 0);
      }
      f.run();
      EXPECT_EQ(f.posted, c.events);
      for (std::size_t i = 0; i < c.planted.size(); ++i) {
        EXPECT_TRUE(fs::is_symlink(f.folder + c.planted[i]));
        if (dangling)
          EXPECT_FALSE(fs::exists(fs::symlink_status(targets[i])));
        else
          EXPECT_EQ(readFile(targets[i]), outsideBytes);
      }
      for (const Event& e : c.events) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f.folder + e.fileName))) << e.fileName;
        expectSaveTrailer(f.folder + e.fileName);
      }
      std::set<std::string> expectedFiles(c.planted.begin(), c.planted.end());
      for (const Event& e : c.events)
        expectedFiles.insert(e.fileName);
      EXPECT_EQ(f.folderFiles(), expectedFiles); // no temporary file is left
      EXPECT_FALSE(exists(f.request.infilename));
      EXPECT_FALSE(exists(f.request.outfilename));
    }
  }
}

// A capture that is a FIFO blocks nothing: it is left with a log line, and the other side is saved.
TEST(SavePipeline, FifoCaptureNeitherBlocksNorLosesTheOtherSide) {
  const Settings layouts[] = {
      {true, false, false}, {true, true, true}, {false, false, false}, {false, false, true}};
  for (const Settings& layout : layouts) {
    SCOPED_TRACE(std::to_string(layout.mix) + std::to_string(layout.twoChannels) +
                 std::to_string(layout.mp3));
    SaveFixture f;
    f.apply(layout);
    f.writeCaptures(false, true);
    ASSERT_EQ(::mkfifo(f.request.infilename.c_str(), 0600), 0);
    LogCapture log;
    auto save = std::async(std::launch::async, [&] { f.run(); });
    if (save.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // Let the blocked open go, so the test can end with its failure.
      const int writer = ::open(f.request.infilename.c_str(), O_WRONLY | O_NONBLOCK);
      ADD_FAILURE() << "the save blocked on the FIFO";
      save.wait();
      ::close(writer);
      continue;
    }
    ASSERT_EQ(f.posted.size(), 2u);
    EXPECT_EQ(f.posted[0], (Event{false, kStamp + "_me.wav"}));
    EXPECT_TRUE(f.posted[1].result);
    expectSaveTrailer(f.folder + f.posted[1].fileName);
    EXPECT_TRUE(fs::is_fifo(f.request.infilename));
    EXPECT_FALSE(exists(f.request.outfilename));
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(f.request.infilename) != std::string::npos;
    }));
  }
}

// Finished recordings are private to their owner whatever the umask, in every layout and format.
TEST(SavePipeline, RecordingsArePrivateWhateverTheUmask) {
  const Settings layouts[] = {
      {true, false, false}, {true, true, true}, {false, false, false}, {false, false, true}};
  const mode_t saved = ::umask(0);
  for (bool earlierFiles : {false, true}) {
    for (const Settings& layout : layouts) {
      SaveFixture f;
      f.apply(layout);
      f.writeCaptures();
      // Files open to everyone already at the output names stay as they are and lend no mode.
      if (earlierFiles)
        for (const char* suffix : {".wav", ".mp3", "_me.wav", "_me.mp3", "_part.wav", "_part.mp3"}) {
          writeFile(f.folder + kStamp + suffix, {1});
          ::chmod((f.folder + kStamp + suffix).c_str(), 0666);
        }
      f.run();
      ASSERT_FALSE(f.posted.empty());
      for (const Event& e : f.posted) {
        struct stat st {};
        ASSERT_EQ(::stat((f.folder + e.fileName).c_str(), &st), 0) << e.fileName;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << e.fileName;
      }
    }
  }
  ::umask(saved);
}

TEST(RecordSaver, WaitForAllBlocksUntilEverySaveHasFinished) {
  SaveFixture f;
  f.apply({true, false, false});
  f.writeCaptures();
  SaveRequest second = f.request;
  second.stamp = kStamp + "-1";
  second.infilename = f.temp + second.stamp + "_me.wav";
  second.outfilename = f.temp + second.stamp + "_part.wav";
  fs::copy_file(f.request.infilename, second.infilename);
  fs::copy_file(f.request.outfilename, second.outfilename);

  // The first result event holds its save thread until the test lets it go.
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool open = false;
  int arrived = 0;
  EventObserver gate = f.events.addObserver(EventName::SaveRecordResult, [&](const EventPayload&) {
    std::unique_lock<std::mutex> lock(gateMutex);
    ++arrived;
    gateChanged.notify_all();
    gateChanged.wait(lock, [&] { return open; });
  });

  f.request.options = second.options = SaveOptions::fromSettings(*f.config);
  RecordSaver::startSave(f.request, f.events);
  RecordSaver::startSave(second, f.events);
  {
    std::unique_lock<std::mutex> lock(gateMutex);
    gateChanged.wait(lock, [&] { return arrived == 2; });
  }
  EXPECT_EQ(RecordSaver::runningCount(), 2u);
  {
    std::lock_guard<std::mutex> lock(gateMutex);
    open = true;
  }
  gateChanged.notify_all();
  RecordSaver::waitForAll();
  EXPECT_EQ(RecordSaver::runningCount(), 0u);
  EXPECT_EQ(f.folderFiles(), (std::set<std::string>{kStamp + ".wav", kStamp + "-1.wav"}));
}

} // namespace
