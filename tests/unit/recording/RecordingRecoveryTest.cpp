#include "recording/RecordingRecovery.h"

#include "audio/RecordTrailer.h"
#include "audio/TrailerFile.h"
#include "config/ConfigObject.h"
#include "config/MemoryPreferencesStore.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "recording/RecordSaver.h"
#include "recording/RecordingFiles.h"
#include "support/CaptureFiles.h"
#include "support/FixedSystemInfo.h"
#include "support/LogCapture.h"
#include "support/MediaCheck.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr double kNow = 1700000000.0;
const std::string kStamp = "03_05_2014 09_07_03";

void setModified(const std::string& path, double secondsSince1970) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(secondsSince1970);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A capture of the given size, last written `age` seconds before kNow.
void writeCapture(const std::string& path, std::size_t bytes, double age) {
  std::vector<std::uint8_t> data = CaptureFiles::header(16000, 0);
  data.resize(std::max(bytes, data.size()), 0x11);
  data.resize(bytes);
  CaptureFiles::writeFile(path, data);
  setModified(path, kNow - age);
}

class RecoveryTest : public ::testing::Test {
protected:
  RecoveryTest() { fs::create_directories(temp); }

  RecordingRecovery make() {
    RecordingRecovery::Environment env;
    env.tempFolder = temp;
    env.recordFolder = records;
    env.now = [this] { return now; };
    env.save = [this](const RecordingRecovery::Recovered& r) { saved.push_back(r); };
    env.isOwned = [this](const std::string& stamp) { return owned.count(stamp) != 0; };
    return RecordingRecovery(env);
  }

  std::string capture(const std::string& stamp, const char* suffix) const { return temp + stamp + suffix; }

  RecordingJournal::Entry journalFor(const std::string& stamp) const {
    RecordingJournal::Entry entry;
    entry.callid = 12;
    entry.request.stamp = stamp;
    entry.request.startdate = 1394010423.0;
    entry.request.duration = 65;
    entry.request.skypeid = "alice";
    entry.request.partnerid = "bob";
    // Where the captures were when the recording ran; the folder may have moved since.
    entry.request.infilename = "/old/" + stamp + "_me.wav";
    entry.request.outfilename = "/old/" + stamp + "_part.wav";
    entry.request.outputfilename = "/old-records/" + stamp + ".wav";
    entry.layout = {false, true, 0};
    return entry;
  }

  TempDir dir;
  std::string temp = dir.path() + "/rec/tempfile/";
  std::string records = dir.path() + "/rec/";
  double now = kNow;
  std::set<std::string> owned;
  std::vector<RecordingRecovery::Recovered> saved;
  LogCapture log;
};

TEST_F(RecoveryTest, QuietCapturesWithAJournalAreSavedWithItsMetadata) {
  writeCapture(capture(kStamp, "_me.wav"), 46 + 32000 * 2, 60);
  writeCapture(capture(kStamp, "_part.wav"), 46 + 32000 * 3, 61);
  RecordingJournal journal(temp);
  ASSERT_TRUE(journal.write(journalFor(kStamp)));

  auto recovery = make();
  EXPECT_EQ(recovery.recoverAtStart(), 1u);

  ASSERT_EQ(saved.size(), 1u);
  const auto& r = saved[0];
  EXPECT_EQ(r.request.stamp, kStamp);
  EXPECT_EQ(r.request.skypeid, "alice");
  EXPECT_EQ(r.request.partnerid, "bob");
  EXPECT_EQ(r.request.duration, 65);
  EXPECT_EQ(r.request.startdate, 1394010423.0);
  EXPECT_EQ(r.request.infilename, temp + kStamp + "_me.wav");
  EXPECT_EQ(r.request.outfilename, temp + kStamp + "_part.wav");
  EXPECT_EQ(r.request.outputfilename, records + kStamp + ".wav");
  ASSERT_TRUE(r.layout.has_value());
  EXPECT_EQ(*r.layout, (RecordingJournal::SaveLayout{false, true, 0}));
  EXPECT_TRUE(r.hasLocal);
  EXPECT_TRUE(r.hasFar);
  EXPECT_FALSE(recovery.hasPending());
  EXPECT_THAT(log.lines(), ElementsAre("Recovered interrupted recording: " + kStamp));

  // Handed over once: neither a re-check nor another scan in this run takes it again.
  EXPECT_EQ(recovery.recheck(), 0u);
  EXPECT_EQ(recovery.recoverAtStart(), 0u);
  EXPECT_EQ(saved.size(), 1u);
}

TEST_F(RecoveryTest, WithoutAJournalTheNameGivesTheStartAndTheCaptureTheDuration) {
  const double start = 1394010423.0;
  const std::string stamp = RecordingFiles::formatStamp(start) + "-2";
  // Only the far side was captured; 3.99 seconds of audio count as 3.
  writeCapture(capture(stamp, "_part.wav"), 46 + 32000 * 4 - 2, 600);

  auto recovery = make();
  EXPECT_EQ(recovery.recoverAtStart(), 1u);
  ASSERT_EQ(saved.size(), 1u);
  const auto& r = saved[0];
  EXPECT_EQ(r.request.stamp, stamp);
  EXPECT_EQ(r.request.startdate, start);
  EXPECT_EQ(r.request.duration, 3);
  EXPECT_EQ(r.request.skypeid, "");
  EXPECT_EQ(r.request.partnerid, "");
  EXPECT_FALSE(r.layout.has_value());
  EXPECT_FALSE(r.hasLocal);
  EXPECT_TRUE(r.hasFar);
}

TEST_F(RecoveryTest, JournalWithoutReportedDurationTakesTheLongerCapture) {
  writeCapture(capture(kStamp, "_me.wav"), 46 + 32000 * 7 + 5, 120);
  writeCapture(capture(kStamp, "_part.wav"), 46 + 32000 * 2, 120);
  auto entry = journalFor(kStamp);
  entry.request.duration = 0;
  ASSERT_TRUE(RecordingJournal(temp).write(entry));

  auto recovery = make();
  recovery.recoverAtStart();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].request.duration, 7);
  EXPECT_EQ(saved[0].request.partnerid, "bob");
}

TEST_F(RecoveryTest, CapturesStillBeingWrittenWaitUntilTheyHaveBeenQuietForAMinute) {
  const std::string me = capture(kStamp, "_me.wav");
  const std::string part = capture(kStamp, "_part.wav");
  writeCapture(me, 46 + 100, 300);
  writeCapture(part, 46 + 100, 59); // the client wrote to it 59 s ago

  auto recovery = make();
  EXPECT_EQ(recovery.recoverAtStart(), 0u);
  EXPECT_THAT(recovery.pendingStamps(), ElementsAre(kStamp));
  EXPECT_TRUE(saved.empty());
  EXPECT_TRUE(fs::exists(me) && fs::exists(part));

  // A minute later the client is still writing.
  now += 60;
  setModified(part, now - 2);
  EXPECT_EQ(recovery.recheck(), 0u);
  EXPECT_TRUE(recovery.hasPending());

  // It stopped; once quiet for a full minute the recording is saved, exactly once.
  now += 57; // 59 s after the last write
  EXPECT_EQ(recovery.recheck(), 0u);
  now += 1;
  EXPECT_EQ(recovery.recheck(), 1u);
  EXPECT_FALSE(recovery.hasPending());
  EXPECT_EQ(recovery.recheck(), 0u);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].request.stamp, kStamp);
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(RecoveryTest, ReCheckNeverTakesCapturesThatAppearedAfterTheStart) {
  auto recovery = make();
  EXPECT_EQ(recovery.recoverAtStart(), 0u);
  // A recording of this run, stopped and saving for longer than a minute.
  writeCapture(capture(kStamp, "_me.wav"), 46 + 100, 300);
  now += 120;
  EXPECT_EQ(recovery.recheck(), 0u);
  EXPECT_TRUE(saved.empty());
}

TEST_F(RecoveryTest, OwnedGoneAndForeignFilesAreLeftAlone) {
  const std::string ownedStamp = "03_05_2014 09_07_04";
  owned.insert(ownedStamp);
  writeCapture(capture(ownedStamp, "_me.wav"), 100, 600);
  const std::vector<std::string> foreign = {"notes_me.wav",
                                            "13_45_2014 09_07_03_me.wav",
                                            "02_30_2014 09_07_03_part.wav",
                                            "03_05_2014 25_07_03_me.wav",
                                            "03_05_2014 09_07_03-_me.wav",
                                            "03_05_2014 09_07_03-x_me.wav",
                                            kStamp + ".wav",
                                            kStamp + "_me.mp3",
                                            "03-05-2014 09_07_03_me.wav"};
  for (const auto& name : foreign)
    writeCapture(temp + name, 100, 600);
  fs::create_directories(temp + "sub");
  writeCapture(temp + "sub/" + kStamp + "_me.wav", 100, 600);

  auto recovery = make();
  EXPECT_EQ(recovery.recoverAtStart(), 0u);
  EXPECT_TRUE(saved.empty());
  EXPECT_FALSE(recovery.hasPending());
  EXPECT_THAT(log.lines(), IsEmpty());
  for (const auto& name : foreign)
    EXPECT_TRUE(fs::exists(temp + name)) << name;
  EXPECT_TRUE(fs::exists(capture(ownedStamp, "_me.wav")));
}

TEST_F(RecoveryTest, LeftoverJournalsAndTemporaryNamesGoOnceQuiet) {
  RecordingJournal journal(temp);
  const std::string quietStamp = "03_05_2014 09_07_05";
  const std::string freshStamp = "03_05_2014 09_07_06";
  ASSERT_TRUE(journal.write(journalFor(quietStamp)));
  ASSERT_TRUE(journal.write(journalFor(freshStamp)));
  setModified(journal.pathFor(quietStamp), now - 60);
  setModified(journal.pathFor(freshStamp), now - 10);
  const std::string quietTemporary = journal.pathFor(quietStamp) + ".tmp123-0";
  const std::string freshTemporary = journal.pathFor(freshStamp) + ".tmp123-1";
  writeCapture(quietTemporary, 10, 61);
  writeCapture(freshTemporary, 10, 1);

  auto recovery = make();
  EXPECT_EQ(recovery.recoverAtStart(), 0u);
  EXPECT_FALSE(fs::exists(journal.pathFor(quietStamp)));
  EXPECT_FALSE(fs::exists(quietTemporary));
  EXPECT_TRUE(fs::exists(journal.pathFor(freshStamp)));
  EXPECT_TRUE(fs::exists(freshTemporary));
  EXPECT_TRUE(saved.empty());
}

TEST_F(RecoveryTest, QuietTimeCanBeShortened) {
  writeCapture(capture(kStamp, "_me.wav"), 46 + 100, 5);
  writeCapture(capture("03_05_2014 09_07_04", "_me.wav"), 46 + 100, 4);
  RecordingRecovery::Environment env;
  env.tempFolder = temp;
  env.recordFolder = records;
  env.now = [this] { return now; };
  env.save = [this](const RecordingRecovery::Recovered& r) { saved.push_back(r); };
  env.quietSeconds = 5;
  RecordingRecovery recovery(env);
  EXPECT_EQ(recovery.recoverAtStart(), 1u);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].request.stamp, kStamp);
  EXPECT_THAT(recovery.pendingStamps(), ElementsAre("03_05_2014 09_07_04"));
}

TEST_F(RecoveryTest, MissingTemporaryFolderRecoversNothing) {
  fs::remove_all(temp);
  auto recovery = make();
  EXPECT_EQ(recovery.recoverAtStart(), 0u);
  EXPECT_FALSE(recovery.hasPending());
}

// A child that lives until the test ends it, or one already gone.
struct ChildProcess {
  explicit ChildProcess(bool alive) {
    pid = ::fork();
    if (pid == 0) {
      if (alive)
        ::pause();
      ::_exit(0);
    }
    if (!alive)
      end();
  }
  ~ChildProcess() { end(); }
  void end() {
    if (pid > 0 && !ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ended = true;
    }
  }
  pid_t pid = -1;
  bool ended = false;
};

TEST_F(RecoveryTest, CapturesOfAnotherRunningRecorderAreLeftUntilItHasGone) {
  ChildProcess live(true);
  ChildProcess gone(false);
  struct Case {
    const char* name;
    std::optional<std::int64_t> pid; // none: a journal of an older version, without the key
    bool taken;
  };
  const Case cases[] = {{"older journal", std::nullopt, true},
                        {"this process", ::getpid(), true},
                        {"live recorder", live.pid, false},
                        {"ended recorder", gone.pid, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp);
    fs::create_directories(temp);
    saved.clear();
    writeCapture(capture(kStamp, "_me.wav"), 46 + 32000, 600);
    std::string text = RecordingJournal::serialize(journalFor(kStamp));
    const std::string pidLine = "pid=0\n";
    ASSERT_NE(text.find(pidLine), std::string::npos);
    text.replace(text.find(pidLine), pidLine.size(), c.pid ? "pid=" + std::to_string(*c.pid) + "\n" : "");
    std::ofstream(RecordingJournal(temp).pathFor(kStamp)) << text;

    auto recovery = make();
    EXPECT_EQ(recovery.recoverAtStart(), c.taken ? 1u : 0u);
    EXPECT_EQ(saved.size(), c.taken ? 1u : 0u);
    if (c.taken)
      continue;
    EXPECT_TRUE(recovery.hasPending());
    EXPECT_TRUE(fs::exists(capture(kStamp, "_me.wav")));
    EXPECT_TRUE(fs::exists(RecordingJournal(temp).pathFor(kStamp)));
    // Once that recorder has gone, the re-check takes them.
    live.end();
    EXPECT_EQ(recovery.recheck(), 1u);
  }
}

// Opens a FIFO for writing if a reader still waits on it after a while, so a test that would hang
// ends and fails instead.
class FifoRescue {
public:
  explicit FifoRescue(std::vector<std::string> fifos) : m_fifos(std::move(fifos)) {
    m_thread = std::thread([this] {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_done.wait_for(lock, std::chrono::seconds(5), [this] { return m_finished; }))
        return;
      m_rescued = true;
      for (const auto& fifo : m_fifos) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
          ::close(fd);
      }
    });
  }
  // True when a reader had to be released.
  bool finish() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_finished = true;
    }
    m_done.notify_all();
    m_thread.join();
    return m_rescued;
  }

private:
  std::vector<std::string> m_fifos;
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_finished = false;
  bool m_rescued = false;
  std::thread m_thread;
};

TEST_F(RecoveryTest, FifoCaptureAndFifoJournalAreSkippedAndTheOtherRecordingsRecovered) {
  const std::string fifoStamp = "03_05_2014 09_07_04";
  const std::string fifoCapture = capture(fifoStamp, "_me.wav");
  const std::string fifoJournal = RecordingJournal(temp).pathFor(kStamp);
  ASSERT_EQ(::mkfifo(fifoCapture.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(fifoJournal.c_str(), 0600), 0);
  writeCapture(capture(fifoStamp, "_part.wav"), 46 + 32000, 600);
  writeCapture(capture(kStamp, "_me.wav"), 46 + 32000, 600);
  const std::string otherStamp = "03_05_2014 09_07_05";
  writeCapture(capture(otherStamp, "_part.wav"), 46 + 32000, 600);

  FifoRescue rescue({fifoCapture, fifoJournal});
  auto recovery = make();
  const auto count = recovery.recoverAtStart();
  const auto journal = RecordingJournal(temp).read(kStamp);
  EXPECT_FALSE(rescue.finish()) << "a FIFO was opened and waited on";

  EXPECT_FALSE(journal.has_value());
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[1].request.stamp, fifoStamp);
  EXPECT_FALSE(saved[1].hasLocal) << "the FIFO is no capture";
  EXPECT_TRUE(saved[1].hasFar);
  EXPECT_THAT(log.lines(), ::testing::IsSupersetOf({"Skipped " + fifoCapture + ": not a regular file",
                                                    "Skipped " + fifoJournal + ": not a regular file"}));
  EXPECT_TRUE(fs::is_fifo(fifoCapture));
  EXPECT_TRUE(fs::is_fifo(fifoJournal));
}

TEST(RecoveryStamp, CaptureLengthCountsWholeSecondsAfterTheHeader) {
  const std::pair<std::uint64_t, std::int64_t> cases[] = {
      {0, 0}, {46, 0}, {46 + 31999, 0}, {46 + 32000, 1}, {46 + 32000 * 3600 + 31999, 3600}};
  for (const auto& [bytes, seconds] : cases)
    EXPECT_EQ(RecordingRecovery::captureSeconds(bytes), seconds) << bytes;
}

// The production sink through the real save pipeline.
class RecoveryPipelineTest : public ::testing::Test {
protected:
  RecoveryPipelineTest() {
    systemInfo.documents = dir.path();
    config = std::make_unique<ConfigObject>(store, systemInfo);
    config->setRecordPath(dir.path() + "/records/");
    temp = config->getRecordTempPath();
    results = center.addObserver(EventName::SaveRecordResult, [this](const EventPayload& p) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(
          {p.integer(EventKey::Result).value_or(-1) != 0, p.text(EventKey::FileName).value_or("")});
    });
  }

  std::size_t recover() {
    RecordingRecovery::Environment env;
    env.tempFolder = temp;
    env.recordFolder = config->getRecordPath();
    env.save = RecordingRecovery::pipelineSink(*config, center);
    RecordingRecovery recovery(env);
    const auto count = recovery.recoverAtStart();
    RecordSaver::waitForAll();
    return count;
  }

  void writeOldCapture(const std::string& path, int seed) {
    CaptureFiles::writeFile(path, CaptureFiles::wav(CaptureFiles::speechLike(16000, seed)));
    setModified(path, kNow - 3600);
  }

  struct Result {
    bool ok;
    std::string file;
  };
  TempDir dir;
  FixedSystemInfo systemInfo;
  std::shared_ptr<MemoryPreferencesStore> store = std::make_shared<MemoryPreferencesStore>();
  std::unique_ptr<ConfigObject> config;
  std::string temp;
  EventCenter center;
  std::mutex mutex;
  std::vector<Result> events;
  EventObserver results;
  LogCapture log;
};

TEST_F(RecoveryPipelineTest, RecordingIsSavedWithTheJournalsLayoutAndMetadata) {
  // The settings changed to MP3 since the recording was made as a two-channel WAV.
  config->setAudioFormat(AudioFormat::Mp3);
  writeOldCapture(temp + kStamp + "_me.wav", 1);
  writeOldCapture(temp + kStamp + "_part.wav", 2);
  RecordingJournal::Entry entry;
  entry.request.stamp = kStamp;
  entry.request.startdate = 1394010423.0;
  entry.request.duration = 65;
  entry.request.skypeid = "alice";
  entry.request.partnerid = "bob";
  entry.layout = {true, true, ConfigObject::storedValue(AudioFormat::Wav)};
  ASSERT_TRUE(RecordingJournal(temp).write(entry));

  EXPECT_EQ(recover(), 1u);

  const std::string file = config->getRecordPath() + kStamp + ".wav";
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].ok);
  EXPECT_EQ(events[0].file, file);
  const auto record = TrailerFile::readRecordFile(file);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->partnerId(), "bob");
  EXPECT_EQ(record->callduration(), 65);
  EXPECT_EQ(record->calldate().toDouble(), 1394010423.0);
  const auto bytes = CaptureFiles::readFile(file);
  EXPECT_EQ(bytes[22], 2) << "two channels";
  EXPECT_FALSE(fs::exists(temp + kStamp + "_me.wav"));
  EXPECT_FALSE(fs::exists(temp + kStamp + "_part.wav"));
}

// A journal written with Opus or FLAC chosen is recovered into that format, whatever the settings
// say now.
TEST_F(RecoveryPipelineTest, JournalsFormatIsTheRecoveredFilesFormat) {
  ASSERT_TRUE(MediaCheck::available()) << "ffmpeg/ffprobe missing: run scripts/install-deps.sh";
  struct Case {
    AudioFormat format;
    bool mix;
    std::vector<std::string> suffixes;
    const char* codec;
  };
  const Case cases[] = {
      {AudioFormat::Opus, true, {".opus"}, "opus"},
      {AudioFormat::Opus, false, {"_me.opus", "_part.opus"}, "opus"},
      {AudioFormat::Flac, true, {".flac"}, "flac"},
      {AudioFormat::Flac, false, {"_me.flac", "_part.flac"}, "flac"},
  };
  config->setAudioFormat(AudioFormat::Mp3);
  const std::string folder = config->getRecordPath();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + (c.mix ? " mix" : " sides"));
    events.clear();
    writeOldCapture(temp + kStamp + "_me.wav", 1);
    writeOldCapture(temp + kStamp + "_part.wav", 2);
    RecordingJournal::Entry entry;
    entry.request.stamp = kStamp;
    entry.request.startdate = 1394010423.0;
    entry.request.partnerid = "bob";
    entry.layout = {c.mix, false, ConfigObject::storedValue(c.format)};
    ASSERT_TRUE(RecordingJournal(temp).write(entry));

    EXPECT_EQ(recover(), 1u);

    ASSERT_EQ(events.size(), c.suffixes.size());
    for (std::size_t i = 0; i < c.suffixes.size(); ++i) {
      const std::string file = folder + kStamp + c.suffixes[i];
      EXPECT_TRUE(events[i].ok);
      EXPECT_EQ(events[i].file, file);
      const auto stream = MediaCheck::probe(file);
      ASSERT_TRUE(stream) << file;
      EXPECT_EQ(stream->codec, c.codec);
      EXPECT_NEAR(stream->duration, 1.0, 0.01); // the captures' second
      const auto record = TrailerFile::readRecordFile(file);
      ASSERT_TRUE(record.has_value());
      EXPECT_EQ(record->partnerId(), "bob");
      fs::remove(file);
    }
    EXPECT_TRUE(fs::is_empty(temp)) << "captures or a journal left behind";
  }
}

TEST_F(RecoveryPipelineTest, EveryExistingSideIsKeptWhateverTheSidesSettingSays) {
  config->setMix2OneFile(false);
  config->setRecordPartner(false);
  config->setAudioFormat(AudioFormat::Wav);
  writeOldCapture(temp + kStamp + "_part.wav", 3);

  EXPECT_EQ(recover(), 1u);

  const std::string file = config->getRecordPath() + kStamp + "_part.wav";
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].ok);
  EXPECT_EQ(events[0].file, file);
  const auto record = TrailerFile::readRecordFile(file);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->callduration(), 1);
  EXPECT_EQ(record->partnerId(), "");
  EXPECT_FALSE(fs::exists(temp + kStamp + "_part.wav"));
}

// A killed save leaves its output under a temporary name only; the file at the recording's name,
// trailer or not, is never the killed save's and is never removed.
TEST_F(RecoveryPipelineTest, TemporaryOutputOfAKilledSaveIsRemovedAndTheRecordingSavedAgain) {
  config->setMix2OneFile(false);
  config->setAudioFormat(AudioFormat::Wav);
  writeOldCapture(temp + kStamp + "_me.wav", 6);
  writeOldCapture(temp + kStamp + "_part.wav", 7);
  const std::string records = config->getRecordPath();
  fs::create_directories(records);
  const pid_t ended = fork();
  if (ended == 0)
    _exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const pid_t living = fork();
  if (living == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(living, 0);
  const auto capture = CaptureFiles::readFile(temp + kStamp + "_me.wav");
  const std::vector<std::uint8_t> start(capture.begin(), capture.begin() + 1000);
  const std::string abandoned = records + "." + kStamp + "_me.wav." + std::to_string(ended) + "-0-1f.part";
  const std::string otherSave = records + "." + kStamp + "_me.wav." + std::to_string(living) + "-0-2e.part";
  const std::string ownSave = records + "." + kStamp + "_me.wav." + std::to_string(getpid()) + "-3-ab.part";
  const std::string foreign = records + kStamp + "_me.wav";
  // A save that followed the call keeps its output beside the captures.
  const std::string abandonedLive = temp + "." + kStamp + "_part.wav." + std::to_string(ended) + "-1-3c.part";
  const std::string otherLive = temp + "." + kStamp + "_part.wav." + std::to_string(living) + "-1-4d.part";
  for (const std::string& path : {abandoned, otherSave, ownSave, foreign, abandonedLive, otherLive})
    CaptureFiles::writeFile(path, start);

  EXPECT_EQ(recover(), 1u);
  kill(living, SIGKILL);
  waitpid(living, nullptr, 0);

  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_FALSE(fs::exists(abandonedLive));
  for (const std::string& path : {otherSave, ownSave, foreign, otherLive})
    EXPECT_EQ(CaptureFiles::readFile(path), start) << path;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].ok);
  EXPECT_TRUE(events[1].ok);
  // The recording went to a fresh stamp: the whole capture, then the trailer.
  bool found = false;
  for (const auto& entry : fs::directory_iterator(records)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(std::string(kStamp) + "-", 0) == 0 && name.size() > 7 &&
        name.substr(name.size() - 7) == "_me.wav") {
      const auto saved = CaptureFiles::readFile(entry.path().string());
      ASSERT_GT(saved.size(), capture.size());
      EXPECT_TRUE(std::equal(capture.begin(), capture.end(), saved.begin()));
      found = true;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(fs::exists(temp + kStamp + "_me.wav"));
  EXPECT_FALSE(fs::exists(temp + kStamp + "_part.wav"));
}

TEST_F(RecoveryPipelineTest, CaptureThatCannotBeSavedStaysForTheNextStart) {
  writeOldCapture(temp + kStamp + "_me.wav", 4);
  writeOldCapture(temp + kStamp + "_part.wav", 5);
  // The recordings folder cannot be created: a file stands in its place.
  const std::string blocked = dir.path() + "/blocked";
  CaptureFiles::writeFile(blocked, {1});
  config->setRecordPath(blocked + "/");

  EXPECT_EQ(recover(), 1u);
  EXPECT_TRUE(fs::exists(temp + kStamp + "_me.wav"));
  EXPECT_TRUE(fs::exists(temp + kStamp + "_part.wav"));
  for (const auto& e : events)
    EXPECT_FALSE(e.ok) << e.file;

  // Next start, with a usable folder again.
  config->setRecordPath(dir.path() + "/records/");
  events.clear();
  EXPECT_EQ(recover(), 1u);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].ok);
  EXPECT_FALSE(fs::exists(temp + kStamp + "_me.wav"));
}

TEST_F(RecoveryPipelineTest, ExistingRecordingOfTheStampIsNeverReplaced) {
  struct Existing {
    const char* name;
    RecordingJournal::SaveLayout layout;
    std::vector<std::string> files; // in the recordings folder
  };
  const Existing existing[] = {
      {"mixed file", {true, false, ConfigObject::storedValue(AudioFormat::Wav)}, {".wav"}},
      {"MP3", {true, false, ConfigObject::storedValue(AudioFormat::Mp3)}, {".mp3"}},
      {"per-side files",
       {false, false, ConfigObject::storedValue(AudioFormat::Wav)},
       {"_me.wav", "_part.wav"}},
  };
  enum class Capture { Empty, HeaderOnly, Audio };
  const Capture captures[] = {Capture::Empty, Capture::HeaderOnly, Capture::Audio};
  const std::string folder = config->getRecordPath();
  for (const Existing& e : existing) {
    for (const Capture kind : captures) {
      SCOPED_TRACE(std::string(e.name) + ", capture kind " + std::to_string(static_cast<int>(kind)));
      fs::remove_all(folder);
      fs::remove_all(temp);
      fs::create_directories(folder);
      fs::create_directories(temp);
      events.clear();
      // A finished recording of 160 KB with its trailer.
      std::vector<std::uint8_t> recording(160 * 1024, 0x33);
      const auto trailer = RecordTrailer::build("alice", "carol", 5, 1394010423.0);
      recording.insert(recording.end(), trailer.begin(), trailer.end());
      for (const auto& suffix : e.files)
        CaptureFiles::writeFile(folder + kStamp + suffix, recording);
      for (const char* side : {"_me.wav", "_part.wav"}) {
        const std::string path = temp + kStamp + side;
        if (kind == Capture::Audio)
          writeOldCapture(path, side[1] == 'm' ? 1 : 2);
        else
          writeCapture(path, kind == Capture::Empty ? 0 : 46, 3600);
      }
      RecordingJournal::Entry entry;
      entry.request.stamp = kStamp;
      entry.request.startdate = 1394010423.0;
      entry.layout = e.layout;
      ASSERT_TRUE(RecordingJournal(temp).write(entry));

      recover();

      for (const auto& suffix : e.files)
        EXPECT_EQ(CaptureFiles::readFile(folder + kStamp + suffix), recording) << suffix;
      if (kind == Capture::Audio) {
        ASSERT_FALSE(events.empty());
        for (const auto& result : events) {
          EXPECT_TRUE(result.ok) << result.file;
          EXPECT_EQ(fs::path(result.file).filename().string().rfind(kStamp + "-2", 0), 0u) << result.file;
          EXPECT_TRUE(TrailerFile::readRecordFile(result.file).has_value()) << result.file;
        }
      } else {
        EXPECT_TRUE(events.empty());
        for (const char* side : {"_me.wav", "_part.wav"})
          EXPECT_THAT(log.lines(),
                      ::testing::Contains("Removed capture without audio: " + temp + kStamp + side));
      }
      EXPECT_TRUE(fs::is_empty(temp)) << "captures or a journal left behind";
    }
  }
}

TEST_F(RecoveryPipelineTest, FoldersAndJournalsArePrivateWhateverTheUmask) {
  const auto modeOf = [](const std::string& path) { return fs::status(path).permissions() & fs::perms::all; };
  const mode_t previous = ::umask(0);
  systemInfo.documents = dir.path() + "/private";
  config = std::make_unique<ConfigObject>(std::make_shared<MemoryPreferencesStore>(), systemInfo);
  const std::string records = config->getRecordPath();
  temp = config->getRecordTempPath();
  RecordingJournal::Entry entry;
  entry.request.stamp = kStamp;
  entry.request.startdate = 1394010423.0;
  const bool written = RecordingJournal(temp).write(entry);
  const auto journalMode = modeOf(RecordingJournal(temp).pathFor(kStamp));
  const auto tempMode = modeOf(temp);
  const auto parentMode = modeOf(dir.path() + "/private");
  // The captures moved elsewhere and the recordings folder removed: the save creates it again.
  temp = dir.path() + "/kept/";
  fs::rename(config->getRecordTempPath(), temp);
  fs::remove_all(records);
  writeOldCapture(temp + kStamp + "_part.wav", 8);
  recover();
  const auto recordsMode = modeOf(records);
  ::umask(previous);

  EXPECT_TRUE(written);
  EXPECT_EQ(journalMode, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(tempMode, fs::perms::owner_all);
  EXPECT_EQ(parentMode, fs::perms::owner_all);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].ok);
  EXPECT_EQ(recordsMode, fs::perms::owner_all);
}

} // namespace
