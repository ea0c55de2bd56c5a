/*
 * Tests the save step that turns two capture WAVs into finished recordings: SavePipeline run
 * synchronously on the test thread, and RecordSaver running saves on its own threads. SaveFixture
 * gives each test a temporary directory with rec/ and tmp/ folders, settings in memory, and an
 * event centre whose SaveRecordResult observer stores each result as a flag and a name relative to
 * the recordings folder. Tests write speech-like captures, apply the layout and format settings,
 * run the pipeline, then check the events, the files left in the folder, their channel counts and
 * trailers, and which captures remain.
 */
#include "recording/SavePipeline.h"
#include "audio/AudioFileManager.h"
#include "audio/TrailerLayout.h"
#include "config/ConfigObject.h"
#include "config/MemoryPreferencesStore.h"
#include "recording/RecordSaver.h"
#include "skype/EventCenter.h"
#include "skype/EventNames.h"
#include "support/CaptureFiles.h"
#include "support/FixedSystemInfo.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace CaptureFiles;
namespace fs = std::filesystem;

const std::string kStamp = "03_05_2014 09_07_03";
// The header size of 46 bytes used in the full-disk test plus 2 bytes per sample gives 100046
// bytes per capture.
constexpr std::size_t kCaptureSamples = 50000; // 100 KB of samples per side

struct Event {
  bool result;
  std::string fileName; // relative to the recordings folder
  // operator<< below lets gtest print mismatching event lists.
  bool operator==(const Event& o) const { return result == o.result && fileName == o.fileName; }
};
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << (e.result ? "true " : "false ") << e.fileName;
}

// Positional initialisation follows this order, so {true, false, true} means mixed, mono, MP3 with
// both sides.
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

  // The documents path is set before the ConfigObject is built from systemInfo, and the record
  // path is then set explicitly to rec/.
  SaveFixture() {
    systemInfo.documents = dir.path();
    config = std::make_unique<ConfigObject>(store, systemInfo);
    folder = dir.path() + "/rec/";
    temp = dir.path() + "/tmp/";
    fs::create_directories(folder);
    fs::create_directories(temp);
    config->setRecordPath(folder);
    // Save threads post results, so the lists are filled under the mutex. Names outside the
    // recordings folder are kept whole.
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
    // Format 1 is MP3 and 0 is WAV in these tests.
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

  // A new pipeline per run, called on this thread, so every result event has been posted when run
  // returns.
  void run() { SavePipeline(*config, events).thd_doSaveRecordFile(request); }

  std::set<std::string> folderFiles() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      names.insert(e.path().filename().string());
    return names;
  }
};

// Little-endian 16-bit read, as WAV header fields are stored.
std::uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Channels of a finished file: the WAV header's field, or the first MP3 frame's channel mode.
int channelsOf(const std::string& path) {
  // A RIFF file starts with 'R', and its channel count is the 16-bit field at byte 22. An MP3
  // frame starts with 11 set sync bits, and the top two bits of its fourth byte give the channel
  // mode, where 3 is single channel. Any other file gives 0.
  const Bytes b = readFile(path);
  if (b.size() > 4 && b[0] == 'R')
    return le16(b, 22);
  if (b.size() > 4 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0)
    return (b[3] >> 6) == 3 ? 1 : 2;
  return 0;
}

void expectSaveTrailer(const std::string& path) {
  const Bytes b = readFile(path);
  // The trailer occupies the last TrailerLayout::kSize bytes, and the caller's id is read as a
  // NUL-terminated string at offset 141 within it.
  ASSERT_GT(b.size(), TrailerLayout::kSize);
  const Bytes t(b.end() - static_cast<std::ptrdiff_t>(TrailerLayout::kSize), b.end());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t[141])), "me.handle");
  const auto record = AudioFileManager::readRecordFile(path);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->partnerId(), "far.handle");
  // The request's 4000000000 exceeds 32 bits and is stored as 2147483647, the largest signed
  // 32-bit value.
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
  // channels is indexed only by true events, in order, since failed events name no file.
  std::vector<int> channels;          // of each file named by a true event
  std::set<std::string> capturesLeft; // "me", "part"
};

// With one capture missing, the present side is kept as a mono WAV even when MP3 is chosen. With
// both missing, one false event is posted. A disabled side's capture is left in the temporary
// folder, and an enabled side with no capture gives a false event.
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
      // i advances only on true events, matching how channels is listed.
      EXPECT_EQ(channelsOf(f.folder + e.fileName), c.channels.at(i++)) << e.fileName;
      expectSaveTrailer(f.folder + e.fileName);
    }
    EXPECT_EQ(f.folderFiles(), expectedFiles); // no intermediate or header-only file is left
    // Captures of enabled sides that were saved are deleted; only those named in capturesLeft
    // remain.
    EXPECT_EQ(exists(f.request.infilename), c.capturesLeft.count("me") == 1);
    EXPECT_EQ(exists(f.request.outfilename), c.capturesLeft.count("part") == 1);
    for (const auto& p : f.payloads) {
      EXPECT_EQ(p.text(EventKey::InFileName), f.request.infilename);
      EXPECT_EQ(p.text(EventKey::OutFileName), f.request.outfilename);
    }
  }
}

TEST(SavePipeline, FailedEncodingKeepsTheMixedWav) {
  SaveFixture f;
  f.apply({true, false, true});
  f.writeCaptures();
  // A directory holding the MP3's name makes encoding fail; the mixed WAV is then reported as the
  // result and the captures are still removed.
  fs::create_directories(f.folder + kStamp + ".mp3"); // the MP3 cannot be created
  f.run();
  EXPECT_EQ(f.posted, (std::vector<Event>{{true, kStamp + ".wav"}}));
  expectSaveTrailer(f.folder + kStamp + ".wav");
  EXPECT_FALSE(exists(f.request.infilename));
  EXPECT_FALSE(exists(f.request.outfilename));
}

// An existing file under the name is never touched; the recording takes the next free name.
TEST(SavePipeline, CopyOntoAnExistingRecordingKeepsBoth) {
  // The earlier 3-byte file keeps its content, and the new copy takes the suffix -1.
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
  // The folder changes after the request was built, and the file lands in the new folder even
  // though request.outputfilename still names the old one.
  f.config->setRecordPath(moved);
  f.run();
  EXPECT_TRUE(exists(moved + kStamp + ".wav"));
  ASSERT_EQ(f.payloads.size(), 1u);
  EXPECT_EQ(f.payloads[0].text(EventKey::FileName), moved + kStamp + ".wav");
}

// A full disk, simulated by a file-size limit in a child process: whatever the pipeline could not
// write completely, the captures it came from stay, and every event says false.
TEST(SavePipeline, FullDiskLeavesEveryCaptureInPlace) {
  // The child process runs the pipeline under RLIMIT_FSIZE with SIGXFSZ ignored, so oversized
  // writes fail instead of killing it. Its events exist only in the child's memory, so they come
  // back over the pipe as a '1' or '0' followed by the name and a newline. A limit of captureBytes
  // + 400 = 100446 lets one capture's worth of bytes fit, so the failure comes later in that step.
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
      // _exit leaves the child without running the test framework's exit handlers in the copied
      // process.
      _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    close(pipeFds[1]);
    std::string report;
    char buffer[512];
    ssize_t n;
    // read returns 0 once the child's write end closes, which is why the parent closes its own
    // copy first.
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
      // Each line's first character is the result flag and the rest up to the newline is the name.
      events.push_back({report[at] == '1', report.substr(at + 1, end - at - 1)});
      at = end + 1;
    }
    EXPECT_EQ(events, c.events);
    // Captures must be byte-for-byte unchanged after every failed save.
    EXPECT_EQ(readFile(f.request.infilename), me);
    EXPECT_EQ(readFile(f.request.outfilename), part);
    EXPECT_TRUE(f.folderFiles().empty()); // no partial file looks like a recording
  }
}

// A second request under the stamp with "-1" gets its own copies of the captures, so two saves run
// at once.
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
  // The gate observer blocks each save thread inside its result event until open is set, and
  // arrived counts the threads that reached it.
  std::condition_variable gateChanged;
  bool open = false;
  int arrived = 0;
  EventObserver gate = f.events.addObserver(EventName::SaveRecordResult, [&](const EventPayload&) {
    std::unique_lock<std::mutex> lock(gateMutex);
    ++arrived;
    gateChanged.notify_all();
    gateChanged.wait(lock, [&] { return open; });
  });

  RecordSaver::startSave(f.request, *f.config, f.events);
  RecordSaver::startSave(second, *f.config, f.events);
  {
    std::unique_lock<std::mutex> lock(gateMutex);
    // Both threads are waiting in the gate here, so both saves are still counted as running.
    gateChanged.wait(lock, [&] { return arrived == 2; });
  }
  EXPECT_EQ(RecordSaver::runningCount(), 2u);
  {
    std::lock_guard<std::mutex> lock(gateMutex);
    open = true;
  }
  gateChanged.notify_all();
  // waitForAll returns only after both released threads have finished, leaving a count of 0 and
  // both finished WAVs.
  RecordSaver::waitForAll();
  EXPECT_EQ(RecordSaver::runningCount(), 0u);
  EXPECT_EQ(f.folderFiles(), (std::set<std::string>{kStamp + ".wav", kStamp + "-1.wav"}));
}

} // namespace
