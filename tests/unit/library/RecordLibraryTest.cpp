#include "library/RecordLibrary.h"

#include "LibraryDoubles.h"
#include "audio/TrailerFile.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "library/WaveformCache.h"
#include "support/FifoFiles.h"
#include "support/LogCapture.h"
#include "support/RecordFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

namespace {
// Every "notify_doLoadRecordCompleted" with its "count" (-1 when it has no payload).
struct CompletionLog {
  explicit CompletionLog(EventCenter& events)
      : observer(events.addObserver(EventName::LoadRecordCompleted, [this](const EventPayload& payload) {
          counts.push_back(payload.empty() ? -1 : payload.integer(EventKey::Count).value_or(-2));
        })) {}
  std::vector<std::int64_t> counts;
  EventObserver observer;
};

RecordFiles::Details startingAt(double seconds) {
  RecordFiles::Details details;
  details.startSeconds = seconds;
  return details;
}

// Sets the file's modification time far into the past, so that any later write shows.
void ageFile(const std::string& path) {
  utimbuf times{1000000000, 1000000000};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

bool writtenSinceAged(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mtime != 1000000000;
}

EventPayload saveResult(std::int64_t result, const std::string& path) {
  return EventPayload{{EventKey::Result, result}, {EventKey::FileName, path}};
}

class LibraryTest : public ::testing::Test {
protected:
  LibraryTest() : library(events, queue, [this] { return dir.path() + "/"; }) { library.setTable(&table); }

  // Hands a record of the file to the main queue from another thread, as a save thread does.
  void saveFromOtherThread(const std::string& path, std::int64_t result = 1) {
    std::thread saver([&] { library.onSaveRecordResult(saveResult(result, path)); });
    saver.join();
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < library.count(); ++i)
      out.push_back(std::filesystem::path(library.recordAt(i)->fileName()).filename().string());
    return out;
  }

  TempDir dir;
  EventCenter events;
  ManualMainQueue queue;
  RecordingTable table;
  RecordLibrary library;
  CompletionLog completions{events};
};
} // namespace

TEST_F(LibraryTest, EmptyFolderLoadsNothingAndPostsNothing) {
  library.startLoading();
  library.waitForLoading();
  queue.runAll();

  EXPECT_EQ(library.count(), 0u);
  EXPECT_TRUE(completions.counts.empty());
  EXPECT_TRUE(table.calls.empty());
  EXPECT_FALSE(library.isLoadingFiles());
}

TEST_F(LibraryTest, FullLoadHandsTheListToTheMainThreadBeforeTheReloadItAsksFor) {
  RecordFiles::write(dir.file("a.wav"), startingAt(100));
  RecordFiles::write(dir.file("b.wav"), startingAt(300));
  RecordFiles::write(dir.file("c.mp3"), startingAt(200));
  EventObserver reload = events.addObserver(EventName::LoadRecordCompleted,
                                            [&](const EventPayload& p) { library.onLoadRecordCompleted(p); });

  library.startLoading();
  library.waitForLoading();

  EXPECT_EQ(library.count(), 0u) << "the list changes on the main thread only";
  EXPECT_EQ(completions.counts, (std::vector<std::int64_t>{3}));
  queue.runAll();
  EXPECT_EQ(names(), (std::vector<std::string>{"b.wav", "c.mp3", "a.wav"}));
  EXPECT_EQ(table.calls, (std::vector<std::string>{"reset", "reload"}));
}

TEST_F(LibraryTest, LoadIsMarkedRunningWhileTheFolderIsRead) {
  bool loadingWhileRead = false;
  RecordLibrary probe(events, queue, [&] {
    loadingWhileRead = probe.isLoadingFiles();
    return dir.path() + "/";
  });
  EXPECT_EQ(probe.loadAllAudioFiles(), 0);
  EXPECT_TRUE(loadingWhileRead);
  EXPECT_FALSE(probe.isLoadingFiles());
}

TEST_F(LibraryTest, FirstSavedRecordingReloadsTheTableAndTheNextOnesGoOnTop) {
  const std::string first = RecordFiles::write(dir.file("first.wav"), startingAt(500));
  const std::string second = RecordFiles::write(dir.file("second.wav"), startingAt(900));
  RecordFiles::Details flagged = startingAt(100); // earlier than both, and flagged on disk
  flagged.flag = 3;
  const std::string third = RecordFiles::write(dir.file("third.mp3"), flagged);

  saveFromOtherThread(first);
  EXPECT_EQ(library.count(), 0u);
  queue.runAll();
  EXPECT_EQ(names(), (std::vector<std::string>{"first.wav"}));
  EXPECT_EQ(completions.counts, (std::vector<std::int64_t>{-1}));

  saveFromOtherThread(second);
  saveFromOtherThread(third);
  queue.runAll();

  EXPECT_EQ(names(), (std::vector<std::string>{"third.mp3", "second.wav", "first.wav"}));
  EXPECT_EQ(completions.counts.size(), 1u) << "only the first record reloads the table";
  EXPECT_EQ(table.calls, (std::vector<std::string>{"insert0", "insert0", "insert0"}));
  EXPECT_EQ(library.recordAt(0)->flag(), 0u) << "a freshly saved recording carries no flag";
}

TEST_F(LibraryTest, FailedOrUnreadableSaveAddsNothing) {
  LogCapture log;
  const std::string good = RecordFiles::write(dir.file("good.wav"));
  { std::ofstream(dir.file("bare.wav")) << std::string(2000, 'x'); }

  saveFromOtherThread(good, 0);
  saveFromOtherThread(dir.file("bare.wav"));
  saveFromOtherThread(dir.file("gone.wav"));
  queue.runAll();

  EXPECT_EQ(library.count(), 0u);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{" save record error"}));
  EXPECT_TRUE(completions.counts.empty());
}

TEST_F(LibraryTest, RecordingSavedDuringTheLoadIsListedOnceOnTop) {
  RecordFiles::write(dir.file("old.wav"), startingAt(100));
  RecordFiles::write(dir.file("older.wav"), startingAt(50));
  // The save finished while the folder was read: the loader found the new file, and its result
  // arrives after the loaded list was queued.
  const std::string fresh = RecordFiles::write(dir.file("fresh.wav"), startingAt(10));
  EXPECT_EQ(library.loadAllAudioFiles(), 3);
  saveFromOtherThread(fresh);
  queue.runAll();

  EXPECT_EQ(names(), (std::vector<std::string>{"old.wav", "older.wav", "fresh.wav"}));

  // A recording saved before the loaded list reaches the main thread stays on top of it.
  TempDir other;
  RecordLibrary second(events, queue, [&] { return other.path(); });
  RecordFiles::write(other.file("a.wav"), startingAt(100));
  const std::string early = RecordFiles::write(other.file("b.wav"), startingAt(1));
  second.addOneFilestoArray(early);
  queue.runAll();
  EXPECT_EQ(second.count(), 1u);
  EXPECT_EQ(second.loadAllAudioFiles(), 2);
  queue.runAll();
  ASSERT_EQ(second.count(), 2u);
  EXPECT_EQ(second.recordAt(0)->fileName(), early);
}

TEST_F(LibraryTest, MutationsPostTheCompletionOnlyWhenTheListBecomesOneOrEmpty) {
  auto record = [](const char* name) {
    auto r = std::make_shared<RecordInfo>();
    r->setFileName(name);
    return r;
  };
  library.add2FilesArray(record("a"));
  library.add2FilesArray(record("b"));
  EXPECT_EQ(completions.counts, (std::vector<std::int64_t>{-1}));

  library.removeFromFilesArray(2); // beyond the end
  library.removeFromFilesArray(0);
  EXPECT_EQ(completions.counts.size(), 1u);
  library.removeFromFilesArray(0);
  EXPECT_EQ(completions.counts, (std::vector<std::int64_t>{-1, -1}));
  EXPECT_EQ(table.calls, (std::vector<std::string>{"insert0", "insert1", "remove0", "remove0"}));

  // During a full load the list becoming non-empty posts nothing.
  RecordLibrary loading(events, queue, [&] {
    loading.add2FilesArray(record("c"));
    loading.insert2FilesArray(record("d"), 0);
    return std::string();
  });
  loading.loadAllAudioFiles();
  EXPECT_EQ(loading.count(), 2u);
  EXPECT_EQ(completions.counts.size(), 2u);
}

TEST_F(LibraryTest, QueuedWorkOfADestroyedLibraryIsDropped) {
  const std::string path = RecordFiles::write(dir.file("late.wav"));
  {
    RecordLibrary shortLived(events, queue, [] { return std::string(); });
    shortLived.setTable(&table);
    ASSERT_TRUE(shortLived.addOneFilestoArray(path));
  }
  queue.runAll();
  EXPECT_TRUE(table.calls.empty());
}

TEST_F(LibraryTest, DeleteRemovesTheFileThenItsRowAndAMissingFileKeepsTheRow) {
  const std::string a = RecordFiles::write(dir.file("a.wav"), startingAt(1));
  const std::string b = RecordFiles::write(dir.file("b.wav"), startingAt(2));
  library.loadAllAudioFiles();
  queue.runAll();
  table.calls.clear();

  EXPECT_TRUE(library.deleteRecordFile(b));
  EXPECT_FALSE(std::filesystem::exists(b));
  EXPECT_EQ(names(), (std::vector<std::string>{"a.wav"}));

  std::filesystem::remove(a); // another program removed it
  EXPECT_FALSE(library.deleteRecordFile(a));
  EXPECT_EQ(names(), (std::vector<std::string>{"a.wav"}));
  EXPECT_EQ(table.calls, (std::vector<std::string>{"remove0"}));
  EXPECT_TRUE(completions.counts.empty()) << "the list never became empty";
}

// A stored waveform shows the shape of a call: it goes with its recording.
TEST_F(LibraryTest, StoredWaveformsOfRecordingsThatLeftTheFolderAreRemoved) {
  const std::string a = RecordFiles::write(dir.file("a.wav"), startingAt(1));
  const std::string b = RecordFiles::write(dir.file("b.wav"), startingAt(2));
  const std::string gone = RecordFiles::write(dir.file("gone.wav"), startingAt(3));
  std::filesystem::create_directory(dir.file(WaveformCache::kFolderName));
  for (const std::string& path : {a, b, gone})
    std::ofstream(WaveformCache::cachePath(path)) << "peaks";
  const std::string unrelated = dir.file(std::string(WaveformCache::kFolderName) + "/notes.txt");
  std::ofstream(unrelated) << "kept";
  std::filesystem::remove(gone); // while the program was not running

  library.loadAllAudioFiles();
  queue.runAll();
  EXPECT_FALSE(std::filesystem::exists(WaveformCache::cachePath(gone)));
  EXPECT_TRUE(std::filesystem::exists(WaveformCache::cachePath(a)));
  EXPECT_TRUE(std::filesystem::exists(WaveformCache::cachePath(b)));
  EXPECT_TRUE(std::filesystem::exists(unrelated));

  ASSERT_TRUE(library.deleteRecordFile(b));
  EXPECT_FALSE(std::filesystem::exists(WaveformCache::cachePath(b)));
  EXPECT_TRUE(std::filesystem::exists(WaveformCache::cachePath(a)));
}

TEST_F(LibraryTest, DeletingTheOnlyRecordAsksForTheEmptyListAgain) {
  const std::string only = RecordFiles::write(dir.file("only.wav"));
  library.loadAllAudioFiles();
  queue.runAll();
  completions.counts.clear();

  EXPECT_TRUE(library.deleteRecordFile(only));
  EXPECT_EQ(library.count(), 0u);
  EXPECT_EQ(completions.counts, (std::vector<std::int64_t>{-1}));
}

TEST_F(LibraryTest, RemarkIsCutTo60UnitsAndWrittenUnlessItStaysEmpty) {
  RecordFiles::Details withRemark;
  withRemark.remark = "call back";
  const std::string plain = RecordFiles::write(dir.file("plain.wav"), startingAt(2));
  const std::string noted = RecordFiles::write(dir.file("noted.wav"), withRemark);
  library.loadAllAudioFiles();
  queue.runAll();
  table.calls.clear();
  ageFile(plain);
  ageFile(noted);

  // empty -> empty: nothing written, nothing changed
  EXPECT_EQ(library.changeRemark(plain, "", ""), RecordLibrary::Change::Unchanged);
  EXPECT_FALSE(writtenSinceAged(plain));
  EXPECT_TRUE(table.calls.empty());

  // 61 characters keep their first 60, in the file and the record
  const std::string longText = std::string(59, 'r') + "终x";
  EXPECT_EQ(library.changeRemark(plain, longText, ""), RecordLibrary::Change::Written);
  const std::string expected = std::string(59, 'r') + "终";
  EXPECT_EQ(TrailerFile::readRecordFile(plain)->remark(), std::optional<std::string>(expected));
  EXPECT_EQ(library.recordAt(*library.indexOfFile(plain))->remark(), std::optional<std::string>(expected));

  // non-empty -> empty is written
  EXPECT_EQ(library.changeRemark(noted, "", "call back"), RecordLibrary::Change::Written);
  EXPECT_TRUE(writtenSinceAged(noted));
  EXPECT_EQ(TrailerFile::readRecordFile(noted)->remark(), std::optional<std::string>(""));
  EXPECT_EQ(table.calls, (std::vector<std::string>{"changed1", "changed0"}));
}

TEST_F(LibraryTest, UnchangedRemarkIsWrittenAgain) {
  RecordFiles::Details withRemark;
  withRemark.remark = "same";
  const std::string path = RecordFiles::write(dir.file("same.wav"), withRemark);
  library.loadAllAudioFiles();
  queue.runAll();
  ageFile(path);

  EXPECT_EQ(library.changeRemark(path, "same", "same"), RecordLibrary::Change::Written);
  EXPECT_TRUE(writtenSinceAged(path));
}

TEST_F(LibraryTest, FlagChangeWritesTheFileAndTheSameFlagWritesNothing) {
  const std::string path = RecordFiles::write(dir.file("f.wav"));
  library.loadAllAudioFiles();
  queue.runAll();
  table.calls.clear();

  EXPECT_EQ(library.changeFlag(path, 5), RecordLibrary::Change::Written);
  EXPECT_EQ(TrailerFile::readRecordFile(path)->flag(), 5u);
  EXPECT_EQ(library.recordAt(0)->flag(), 5u);

  ageFile(path);
  EXPECT_EQ(library.changeFlag(path, 5), RecordLibrary::Change::Unchanged);
  EXPECT_FALSE(writtenSinceAged(path));
  EXPECT_EQ(table.calls, (std::vector<std::string>{"changed0"}));
}

TEST_F(LibraryTest, RemarkAndFlagThatTheFileDoesNotTakeLeaveTheRecordAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
    bool needsNonRoot;
  };
  const Case cases[] = {
      {"gone", [](const std::string& path) { std::filesystem::remove(path); }, false},
      {"replaced by a file without a trailer",
       [](const std::string& path) {
         std::filesystem::remove(path);
         std::ofstream(path) << "not a recording";
       },
       false},
      {"replaced by a folder",
       [](const std::string& path) {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       false},
      {"read-only", [](const std::string& path) { ::chmod(path.c_str(), 0444); }, true},
  };
  RecordFiles::Details noted;
  noted.remark = "old remark";
  noted.flag = 2;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsNonRoot && ::geteuid() == 0)
      continue; // the owner of every file writes through any mode
    const std::string path = RecordFiles::write(dir.file("spoiled" + std::to_string(n++) + ".wav"), noted);
    library.loadAllAudioFiles();
    queue.runAll();
    const auto position = library.indexOfFile(path);
    ASSERT_TRUE(position);
    c.spoil(path);
    table.calls.clear();
    LogCapture log;

    EXPECT_EQ(library.changeRemark(path, "new remark", "old remark"), RecordLibrary::Change::Failed);
    EXPECT_EQ(library.changeFlag(path, 5), RecordLibrary::Change::Failed);

    const RecordPtr record = library.recordAt(*position);
    EXPECT_EQ(record->remark(), std::optional<std::string>("old remark"));
    EXPECT_EQ(record->flag(), 2u);
    const std::string failed = "failed" + std::to_string(*position);
    EXPECT_EQ(table.calls, (std::vector<std::string>{failed, failed}));
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_NE(log.lines()[0].find(path), std::string::npos);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

TEST_F(LibraryTest, WindowLoadGetsPastAFifoAndALinkToIt) {
  RecordFiles::write(dir.file("a.wav"), startingAt(1));
  RecordFiles::write(dir.file("b.wav"), startingAt(2));
  FifoFiles::make(dir.file("pipe.wav"));
  std::filesystem::create_symlink(dir.file("pipe.wav"), dir.file("link.wav"));

  FifoFiles::runWithoutBlocking(
      [&] {
        library.startLoading();
        library.waitForLoading();
      },
      {dir.file("pipe.wav")});
  queue.runAll();

  EXPECT_EQ(names(), (std::vector<std::string>{"b.wav", "a.wav"}));
  EXPECT_EQ(completions.counts, (std::vector<std::int64_t>{2}));
}
