#pragma once

#include "audio/RecordInfo.h"
#include "events/EventPayload.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class EventCenter;
class MainQueue;
class RecordTable;

using RecordPtr = std::shared_ptr<RecordInfo>;
using RecordList = std::vector<RecordPtr>;

// The recordings library: one record per recording file, newest first, kept in step with saved and
// deleted recordings. The list itself is read and changed on the main thread only. The full load
// builds its list privately on the loading thread, and a newly saved file's trailer is read on its
// save thread; both hand their records to the main thread through the main queue.
class RecordLibrary {
public:
  using FolderProvider = std::function<std::string()>;

  // One version of a file: any write changes the times, a replacement the inode.
  struct FileStamp {
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileStamp& other) const;
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
  };
  using FolderStamps = std::map<std::string, FileStamp>;
  // How a folder's recording files differ from the listed ones.
  struct FolderDiff {
    std::vector<std::string> added;   // present, not listed
    std::vector<std::string> removed; // listed, no longer present
    std::vector<std::string> changed; // listed and present with another stamp
  };

  // folder answers the recordings folder at the moment the load starts.
  RecordLibrary(EventCenter& events, MainQueue& mainQueue, FolderProvider folder);
  // Waits for a running load.
  ~RecordLibrary();
  RecordLibrary(const RecordLibrary&) = delete;
  RecordLibrary& operator=(const RecordLibrary&) = delete;

  // The records of a folder's direct entries whose names end in ".wav", ".mp3", ".opus" or
  // ".flac" (any case) and
  // that end with a valid trailer, newest first. Entries that are not regular files (FIFOs,
  // devices, dangling links), also behind a link, are skipped with a log line; folders silently.
  // Needs no desktop and changes no library.
  static RecordList loadFolder(const std::string& folder);
  // The stamps of the files loadFolder would read, without reading them.
  static FolderStamps scanFolder(const std::string& folder);
  static FolderDiff diffFolder(const FolderStamps& listed, const FolderStamps& present);
  // Nothing when the path cannot be examined; follows links.
  static std::optional<FileStamp> stampOf(const std::string& path);
  // Newest first by the 80-bit start time; equal dates keep their order. Records whose date is not
  // a number go last, so that the ordering stays consistent.
  static void sortByDate(RecordList& records);

  // Not owned; the table must outlive the library or be unset first.
  void setTable(RecordTable* table);

  // Starts the loading thread (once per view load).
  void startLoading();
  // Waits until the loading thread has finished (its records are then queued for the main thread).
  void waitForLoading();

  // Brings the list in step with the recordings folder on the loading thread: files added, removed
  // or changed (by stamp, then their trailer read again) since the list last saw them. When the
  // recordings folder is another one than the listed one, the list is replaced by the new folder's.
  // While a load or rescan runs, a single further rescan follows it.
  void startRescan();
  // Main thread, after each load or rescan has reached the list (to follow the listed files).
  void setFollowListener(std::function<void()> listener) { m_followListener = std::move(listener); }
  // The folder the list was last loaded from, empty before the first load; main thread only.
  const std::string& listedFolder() const { return m_listedFolder; }

  // Entry of the loading thread: the full load, then "notify_doLoadRecordCompleted" with its count
  // when it found records.
  void thd_loadAllAudioFiles();
  // The full load: returns the number of records found; 0 when the load failed.
  std::int64_t loadAllAudioFiles();
  // Any thread: reads the file's trailer there and queues its record for position 0 (flag 0).
  // False when the file has no valid trailer.
  bool addOneFilestoArray(const std::string& path);

  // Drops the record of a file that is gone (moved to the trash); main thread only.
  void removeRecordOfFile(const std::string& path);

  // List mutations, main thread only.
  void add2FilesArray(RecordPtr record);
  void insert2FilesArray(RecordPtr record, std::size_t position);
  // A position at or beyond the end changes nothing.
  void removeFromFilesArray(std::size_t position);

  // Observers' work. onSaveRecordResult runs on the save thread that posted the result.
  void onLoadRecordCompleted(const EventPayload& payload);
  void onSaveRecordResult(const EventPayload& payload);

  bool isLoadingFiles() const { return m_isLoadingFiles.load(); }

  // Reading the list, main thread only.
  std::size_t count() const { return m_records.size(); }
  // Nothing for a position at or beyond the end.
  RecordPtr recordAt(std::size_t position) const;
  std::optional<std::size_t> indexOfFile(const std::string& path) const;

  // What a remark or flag change did.
  enum class Change {
    Unchanged, // nothing to write
    Written,   // the file and then the record took the new value
    Failed,    // the file could not take it (read-only, replaced, gone): the record is as it was
  };

  // Record operations, main thread only; each acts on the record of the given file.
  // Removes the file from disk, then its record. False (nothing changed) when the file could not
  // be removed.
  bool deleteRecordFile(const std::string& path);
  // Keeps the remark's first 60 UTF-16 units and writes it into the file, then into the record.
  // Nothing happens when both the remark the dialog started from and the new one are empty.
  // A failed write is told to the table.
  Change changeRemark(const std::string& path, const std::string& remark, const std::string& originalRemark);
  // Writes a different flag into the file and the record; the same flag writes nothing. A failed
  // write is told to the table.
  Change changeFlag(const std::string& path, std::uint64_t flag);

private:
  struct RescanResult {
    std::string folder;
    bool replacesList = false;
    std::vector<std::string> removed;    // gone from the folder
    std::vector<std::string> unreadable; // listed, no longer read as a recording
    std::vector<std::pair<RecordPtr, FileStamp>> read;
  };
  static RecordList loadFolderStamped(const std::string& folder, FolderStamps* stamps);
  RescanResult rescanFolder(const std::string& folder, const FolderStamps& listed, bool replacesList);
  void applyRescan(RescanResult result);
  void finishFolderWork();
  void insertByDate(RecordPtr record);
  void restamp(const std::string& path);
  void adoptLoadedRecords(RecordList loaded, const std::string& folder, FolderStamps stamps);
  void reportWriteFailure(const std::string& path, std::optional<std::size_t> position);
  void dispatchToMain(std::function<void()> work);

  EventCenter& m_events;
  MainQueue& m_mainQueue;
  FolderProvider m_folder;
  RecordTable* m_table = nullptr;
  RecordList m_records;
  std::atomic<bool> m_isLoadingFiles{false};
  std::thread m_loadingThread;
  // Main-thread state of following the folder.
  std::string m_listedFolder;
  FolderStamps m_stamps;
  bool m_folderWorkRunning = false;
  bool m_rescanPending = false;
  std::function<void()> m_followListener;
  // Queued main-thread work runs only while this library lives.
  std::shared_ptr<char> m_alive = std::make_shared<char>();
};

// The library's ordering of two records: -1 when a goes before b (a starts later), 1 when a goes
// after b, 0 for equal dates or dates that don't compare.
int FilesArraySortByDate(const RecordInfo& a, const RecordInfo& b);
